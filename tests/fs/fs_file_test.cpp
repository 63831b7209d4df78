// Virtual files over operating-system files and memory blocks: reading
// through the read-ahead buffer, pushed-back characters, seeking, writing
// and appending, whole-file loads, CRC and memory compression.
#include <unistd.h>
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "fs/fs_test_support.h"

static std::string Pattern(size_t size) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; i++) s[i] = static_cast<char>((i * 31 + (i >> 8)) & 0xFF);
  return s;
}

TEST(FsRead, MixedChunksThroughTheBufferMatchTheFile) {
  ScratchDir dir("fs_file_read");
  std::string data = Pattern(10000);
  dir.WriteFile("kv1/data.bin", data);
  FsTestStart({"-nohome"});
  VFile* file = FS_OpenVirtualFile("data.bin", false);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FS_FileLength(file), 10000);
  std::string got;
  const int64_t sizes[] = {1, 1023, 1024, 1025, 3, 2048, 5000};
  std::vector<unsigned char> buffer(8192);
  for (int i = 0; got.size() < data.size(); i++) {
    int64_t n = FS_Read(file, buffer.data(), sizes[i % 7]);
    ASSERT_GT(n, 0);
    got.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
    EXPECT_EQ(FS_FilePosition(file), static_cast<int64_t>(got.size()));
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(FS_Read(file, buffer.data(), 10), 0);
  EXPECT_EQ(FS_GetChar(file), -1);
  EXPECT_EQ(FS_CloseFile(file), 0);
}

TEST(FsRead, CharactersSeeksAndPushBack) {
  ScratchDir dir("fs_file_chars");
  dir.WriteFile("kv1/c.bin", std::string("\xff" "bcdefgh", 8));
  FsTestStart({"-nohome"});
  static const unsigned char block[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  VFile* files[] = {FS_OpenVirtualFile("c.bin", true), FS_FileFromMemory(block, sizeof(block))};
  for (VFile* file : files) {
    ASSERT_NE(file, nullptr);
    SCOPED_TRACE(file == files[0] ? "os file" : "memory file");
    int first = FS_GetChar(file);
    EXPECT_EQ(first, file == files[0] ? 255 : 'a');

    // A pushed-back character comes first and counts in the position.
    EXPECT_EQ(FS_UngetChar(file, 'X'), 'X');
    EXPECT_EQ(FS_UngetChar(file, 'Y'), -1);
    EXPECT_EQ(FS_FilePosition(file), 0);
    unsigned char five[5];
    ASSERT_EQ(FS_Read(file, five, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(five), 5), "Xbcde");

    // A seek drops it and counts from where it stood.
    FS_UngetChar(file, 'Z');
    EXPECT_EQ(FS_FilePosition(file), 4);
    EXPECT_EQ(FS_SeekFile(file, 1, 1), 0);
    EXPECT_EQ(FS_GetChar(file), 'f');

    EXPECT_EQ(FS_SeekFile(file, 8, 0), 0);
    EXPECT_EQ(FS_GetChar(file), -1);
    EXPECT_EQ(FS_SeekFile(file, 9, 0), -1);
    EXPECT_EQ(FS_SeekFile(file, -2, 2), 0);
    EXPECT_EQ(FS_GetChar(file), 'g');
    EXPECT_EQ(FS_SeekFile(file, -8, 1), -1);
    EXPECT_EQ(FS_CloseFile(file), 0);
  }
}

TEST(FsWrite, AppendWriteAfterReadAndFormattedOutput) {
  ScratchDir dir("fs_file_write");
  dir.WriteFile("kv1/log.txt", "first\n");
  FsTestStart({"-nohome"});

  VFile* file = FS_OpenRealFile("log.txt", "a", false);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FS_FilePosition(file), 6);
  std::string long_line(20000, 'x');
  EXPECT_EQ(FS_PrintFormat(file, "%s %d\n", long_line.c_str(), 42), 20004);
  EXPECT_EQ(FS_FilePosition(file), 6 + 20004);
  EXPECT_EQ(FS_FileLength(file), 6 + 20004);
  EXPECT_EQ(FS_CloseFile(file), 0);
  EXPECT_EQ(dir.ReadFile("kv1/log.txt"), "first\n" + long_line + " 42\n");

  // A write after a buffered read lands at the logical position.
  dir.WriteFile("kv1/rw.txt", "0123456789");
  file = FS_OpenRealFile("rw.txt", "r+", false);
  ASSERT_NE(file, nullptr);
  char three[3];
  ASSERT_EQ(FS_Read(file, three, 3), 3);
  EXPECT_EQ(FS_PutString(file, "AB"), 2);
  EXPECT_EQ(FS_FilePosition(file), 5);
  EXPECT_EQ(FS_GetChar(file), '5');
  FS_CloseFile(file);
  EXPECT_EQ(dir.ReadFile("kv1/rw.txt"), "012AB56789");

  // Writers create the directories along the path.
  EXPECT_TRUE(FS_WriteFile("deep/er/file.bin", "xyz", 3));
  EXPECT_EQ(dir.ReadFile("kv1/deep/er/file.bin"), "xyz");

  ConsoleCapture out;
  EXPECT_EQ(FS_SysOpen("kv1/log.txt", "q", false), nullptr);
  file = FS_SysOpen("kv1/log.txt", "rbt", false);
  ASSERT_NE(file, nullptr);
  FS_CloseFile(file);
  EXPECT_EQ(out.Text(),
            "FS_SysOpen(kv1/log.txt, q): invalid mode\n"
            "FS_SysOpen(kv1/log.txt, rbt): unknown character in mode (t)\n");
}

// No file is written under a name holding a control character (a byte
// below 32, or 127): every writing mode and the whole-file writers refuse it
// with one line that shows the name with '?' in their place, and nothing
// appears in the directory.
TEST(FsWrite, NamesWithControlCharactersAreRefusedForWriting) {
  ScratchDir dir("fs_file_control");
  FsTestStart({"-nohome"});
  for (int c = 1; c < 128; c = c == 31 ? 127 : c + 1) {
    const std::string name = std::string("data/ok") + static_cast<char>(c) + "x.txt";
    SCOPED_TRACE(c);
    for (const char* mode : {"w", "wb", "a", "r+"}) {
      ConsoleCapture out;
      EXPECT_EQ(FS_OpenRealFile(name.c_str(), mode, false), nullptr) << mode;
      EXPECT_EQ(out.Text(), std::string("FS_OpenRealFile(\"data/ok?x.txt\", \"") + mode +
                                "\", false): a file name with control characters is refused\n");
    }
    EXPECT_FALSE(FS_WriteFile(name.c_str(), "x", 1));
    EXPECT_EQ(FS_OpenReplacement(name.c_str(), false, true), nullptr);
  }
  // A name with a line break, a control byte and a terminal escape.
  EXPECT_FALSE(FS_WriteFile("data/ok\n\x01\x1b[31m.txt", "x", 1));
  EXPECT_FALSE(FS_OsHasFile((dir.Path() + "/kv1/data").c_str()));
  // Reading such a name is not writing: it is merely missing.
  ConsoleCapture out;
  EXPECT_EQ(FS_OpenRealFile("data/ok\tx.txt", "rb", true), nullptr);
  EXPECT_EQ(out.Text(), "");
  EXPECT_TRUE(FS_WriteFile("data/ok x.txt", "x", 1));
}

TEST(FsWrite, WholeFileWritesReplaceTheOldFileOnlyWhenEveryWriteSucceeded) {
  ScratchDir dir("fs_file_replace");
  const std::string old = "old contents\n";
  dir.WriteFile("kv1/keep.bin", old);
  FsTestStart({"-nohome"});
  const std::string data = Pattern(4000);
  {
    // Past a size limit: the write fails, the old file stays as it was and
    // no part is left beside it; one line says so.
    FileSizeLimit limit(1000);
    ConsoleCapture out;
    EXPECT_FALSE(FS_WriteFile("keep.bin", data.data(), static_cast<int64_t>(data.size())));
    EXPECT_EQ(out.Text(), "Couldn't write keep.bin (File too large); the file on disk is unchanged\n");
    // A file that was not there is not made either.
    EXPECT_FALSE(FS_WriteFile("new.bin", data.data(), static_cast<int64_t>(data.size())));
  }
  EXPECT_EQ(dir.ReadFile("kv1/keep.bin"), old);
  EXPECT_NE(access((dir.Path() + "/kv1/new.bin").c_str(), F_OK), 0);
  EXPECT_NE(access((dir.Path() + "/kv1/keep.bin.tmp").c_str(), F_OK), 0);
  EXPECT_NE(access((dir.Path() + "/kv1/new.bin.tmp").c_str(), F_OK), 0);

  // Without the limit the new contents take the old file's place.
  EXPECT_TRUE(FS_WriteFile("keep.bin", data.data(), static_cast<int64_t>(data.size())));
  EXPECT_EQ(dir.ReadFile("kv1/keep.bin"), data);
  EXPECT_NE(access((dir.Path() + "/kv1/keep.bin.tmp").c_str(), F_OK), 0);

  // A replacement abandoned or suspended leaves the old file; a suspended one
  // keeps its part for a later append, unless it is empty.
  VFile* file = FS_OpenReplacement("keep.bin", true, false);
  ASSERT_NE(file, nullptr);
  FS_PutString(file, "part");
  FS_SuspendReplacement(file);
  EXPECT_EQ(dir.ReadFile("kv1/keep.bin.tmp"), "part");
  file = FS_OpenReplacement("keep.bin", true, false);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FS_FilePosition(file), 4);
  FS_AbandonReplacement(file);
  EXPECT_NE(access((dir.Path() + "/kv1/keep.bin.tmp").c_str(), F_OK), 0);
  file = FS_OpenReplacement("keep.bin", true, false);
  ASSERT_NE(file, nullptr);
  FS_SuspendReplacement(file);
  EXPECT_NE(access((dir.Path() + "/kv1/keep.bin.tmp").c_str(), F_OK), 0);
  EXPECT_EQ(dir.ReadFile("kv1/keep.bin"), data);
}

TEST(FsLoad, WholeFilesAndTheirRefusals) {
  ScratchDir dir("fs_file_load");
  dir.WriteFile("kv1/empty.txt", "");
  dir.WriteFile("kv1/text.txt", "some text");
  dir.WriteFile("kv1/maps/x.bsp", "x");
  FsTestStart({"-nohome"});

  int64_t size = -1;
  unsigned char* data = FS_LoadFile("empty.txt", Mem_TemporaryPool, false, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(data[0], 0);
  MEM_FREE(data);

  data = FS_LoadFile("text.txt", Mem_TemporaryPool, false, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 9);
  EXPECT_EQ(data[9], 0);
  EXPECT_EQ(FS_FileCrc("text.txt", &size), Crc16_Block(data, 9));
  EXPECT_EQ(size, 9);
  MEM_FREE(data);

  ConsoleCapture out;
  EXPECT_EQ(FS_LoadFile("missing.txt", Mem_TemporaryPool, false, &size), nullptr);
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(FS_LoadFile("../kv1/text.txt", Mem_TemporaryPool, true, &size), nullptr);
  EXPECT_EQ(FS_LoadFile("maps", Mem_TemporaryPool, false, &size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(FS_FileCrc("", &size), -1);
  EXPECT_EQ(FS_FileCrc("missing.txt", &size), -1);
  EXPECT_EQ(out.Text(),
            "FS_OpenVirtualFile(\"../kv1/text.txt\", true): nasty filename rejected\n"
            "FS_LoadFile(\"maps\", pool, false, filesizepointer): trying to open a non-regular file\n");
}

// About a megabyte of deflate that unpacks to just over 1 GiB (a download
// sent compressed, say) is refused with a message; it must not be unpacked
// into memory on the way.
TEST(FsCompress, InflatingPastOneGibibyteIsRefused) {
  ScratchDir dir("fs_file_bomb");
  NfTest_StartCore();
  if (!FS_ZlibAvailable()) GTEST_SKIP() << "no zlib in this build";
  RunPython(R"PY(
import zlib
c = zlib.compressobj(9, zlib.DEFLATED, -15)
chunk = bytes(1 << 20)
with open('bomb.raw', 'wb') as f:
    for i in range(1024 + 1):
        f.write(c.compress(chunk))
    f.write(c.flush())
)PY");
  std::string bomb = dir.ReadFile("bomb.raw");
  ASSERT_LT(bomb.size(), 2u << 20);
  ConsoleCapture out;
  uint32_t temporary = Mem_TemporaryPool->totalsize;
  int64_t size = -1;
  EXPECT_EQ(FS_Inflate(reinterpret_cast<const unsigned char*>(bomb.data()), static_cast<int64_t>(bomb.size()), &size,
                       Mem_TemporaryPool, INT64_MAX),
            nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(out.Text(), "FS_Inflate: inflated data too large (over 1073741823 bytes)!\n");
  EXPECT_EQ(Mem_TemporaryPool->totalsize, temporary);
}

TEST(FsCompress, RoundTripsAndAgreesWithPythonZlib) {
  ScratchDir dir("fs_file_zlib");
  NfTest_StartCore();
  std::string text;
  for (int i = 0; i < 300; i++) text += "line " + std::to_string(i % 17) + " of the text\n";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  int64_t packed_size = 0, size = 0;
  unsigned char* packed = FS_Deflate(bytes, static_cast<int64_t>(text.size()), &packed_size, -1, Mem_TemporaryPool);
  if (!FS_ZlibAvailable()) {
    EXPECT_EQ(packed, nullptr);
    return;
  }
  ASSERT_NE(packed, nullptr);
  EXPECT_LT(packed_size, static_cast<int64_t>(text.size()));
  dir.WriteFile("packed.raw", std::string(reinterpret_cast<char*>(packed), static_cast<size_t>(packed_size)));
  dir.WriteFile("plain.txt", text);
  // Python reads our raw deflate and writes its own for us to read.
  RunPython(R"PY(
import zlib
assert zlib.decompress(open('packed.raw', 'rb').read(), -15) == open('plain.txt', 'rb').read()
c = zlib.compressobj(9, zlib.DEFLATED, -15)
open('python.raw', 'wb').write(c.compress(open('plain.txt', 'rb').read()) + c.flush())
)PY");
  std::string theirs = dir.ReadFile("python.raw");
  const unsigned char* theirbytes = reinterpret_cast<const unsigned char*>(theirs.data());
  const int64_t theirsize = static_cast<int64_t>(theirs.size());
  // The caller's bound is the largest result it takes.
  {
    ConsoleCapture bound;
    EXPECT_EQ(FS_Inflate(theirbytes, theirsize, &size, Mem_TemporaryPool, static_cast<int64_t>(text.size()) - 1),
              nullptr);
    EXPECT_EQ(bound.Text(),
              "FS_Inflate: inflated data too large (over " + std::to_string(text.size() - 1) + " bytes)!\n");
  }
  unsigned char* unpacked =
      FS_Inflate(theirbytes, theirsize, &size, Mem_TemporaryPool, static_cast<int64_t>(text.size()));
  ASSERT_NE(unpacked, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked), static_cast<size_t>(size)), text);
  MEM_FREE(unpacked);
  MEM_FREE(packed);

  ConsoleCapture out;
  const unsigned char random[10] = {0x8f, 0x13, 0xe2, 0x5a, 0x01, 0xc7, 0x99, 0x3d, 0x70, 0xb4};
  EXPECT_EQ(FS_Deflate(random, 10, &packed_size, 9, Mem_TemporaryPool), nullptr);
  EXPECT_EQ(packed_size, 0);
  EXPECT_EQ(out.Text(), "FS_Deflate: deflate is useless on this data!\n");

  out.Clear();
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(FS_Inflate(garbage, sizeof(garbage), &size, Mem_TemporaryPool, INT64_MAX), nullptr);
  EXPECT_NE(out.Text().find("FS_Inflate: data error!\nError after inflating"), std::string::npos) << out.Text();
  out.Clear();
  EXPECT_EQ(FS_Inflate(theirbytes, 5, &size, Mem_TemporaryPool, INT64_MAX), nullptr);
  EXPECT_NE(out.Text().find("FS_Inflate: buf error!\n"), std::string::npos) << out.Text();
}
