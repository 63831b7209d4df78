// PACK and zip packs written by Python: directories, refusals of damaged
// archives, deflated members, symbolic-link members.
#include <cstring>
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host.h"

// The name must match exactly, with its "kv1/" prefix. Search path entries without a pack are
// passed over, and nullptr means that no such archive was mounted, which is how the tests
// recognise a refused one.
static const Pack* FindPack(const char* filename) {
  for (SearchPath* sp = fs_searchpaths; sp; sp = sp->next)
    if (sp->pack && !strcmp(sp->pack->filename, filename)) return sp->pack;
  return nullptr;
}

// Python helpers to damage archives after zipfile wrote them.
static const char* kPatchPrelude = R"PY(
def central(d, name):
    pos = 0
    while True:
        pos = d.find(b'PK\x01\x02', pos)
        assert pos >= 0, name
        n = struct.unpack_from('<H', d, pos + 28)[0]
        if d[pos + 46:pos + 46 + n] == name.encode(): return pos
        pos += 4

def patch(path, name, offset, fmt, value):
    d = bytearray(open(path, 'rb').read())
    struct.pack_into(fmt, d, central(d, name) + offset, value)
    open(path, 'wb').write(bytes(d))

def patch_end(path, offset, fmt, value):
    d = bytearray(open(path, 'rb').read())
    struct.pack_into(fmt, d, d.rfind(b'PK\x05\x06') + offset, value)
    open(path, 'wb').write(bytes(d))

def symlink(z, name, target):
    zi = zipfile.ZipInfo(name)
    zi.create_system = 3
    zi.external_attr = 0o120777 << 16
    z.writestr(zi, target)
)PY";

// The order matters: the helpers use struct and zipfile without importing them, so the shared
// prelude has to come first and the test's own body last.
static std::string Script(const std::string& body) { return std::string(kPythonPrelude) + kPatchPrelude + body; }

TEST(FsZip, MembersDirectoriesAndSkippedEntries) {
  ScratchDir dir("fs_pack_zip");
  // Offset 8 of a central directory record holds the flags: bit 0 marks an encrypted member and
  // 0x20 compressed patched data. The 65535-byte comment is the longest the format allows, so the
  // end record sits as far from the file's end as it can.
  RunPython(Script(R"PY(
os.makedirs('kv1', exist_ok=True)
with zipfile.ZipFile('kv1/feat.pk3', 'w') as z:
    z.writestr('stored.txt', b'stored data')
    z.writestr('packed.txt', b'deflated data ' * 500, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('d1/'), b'')
    z.mkdir('d2')
    z.writestr('secret.txt', b'not really encrypted')
    z.writestr('patched.txt', b'patch data')
    z.comment = b'c' * 65535
patch('kv1/feat.pk3', 'secret.txt', 8, '<H', 1)
patch('kv1/feat.pk3', 'patched.txt', 8, '<H', 0x20)
)PY"));
  FsTestStart({"-nohome"});
  const Pack* pack = FindPack("kv1/feat.pk3");
  ASSERT_NE(pack, nullptr);
  // Of six entries only the two plain files are listed: the two directories and the two flagged
  // members are left out. The list is sorted by name, not kept in archive order.
  ASSERT_EQ(pack->numfiles, 2);
  EXPECT_STREQ(pack->files[0].name, "packed.txt");
  EXPECT_STREQ(pack->files[1].name, "stored.txt");
  EXPECT_EQ(LoadText("stored.txt"), "stored data");
  EXPECT_FALSE(FS_HasFile("secret.txt"));
  EXPECT_FALSE(FS_HasFile("d1"));
  EXPECT_FALSE(FS_HasFile("d2/"));

  ConsoleCapture out;
  std::string packed = LoadText("packed.txt");
  // A build without zlib still lists the deflated member; only loading it fails, with a message.
  if (FS_ZlibAvailable()) {
    std::string expected;
    for (int i = 0; i < 500; i++) expected += "deflated data ";
    EXPECT_EQ(packed, expected);
  } else {
    EXPECT_EQ(packed, "<missing>");
    EXPECT_NE(out.Text().find("packed.txt is deflated and this build has no zlib"), std::string::npos);
  }
}

// Members share their pack's handle: each read positions it itself.
TEST(FsZip, MembersOfOnePackReadInTurn) {
  ScratchDir dir("fs_pack_turns");
  // Both members are 5120 bytes, one counting up and the other down, so a byte read from the wrong
  // member or position shows up in the comparison.
  RunPython(Script(R"PY(
pk3('kv1/two.pk3', [('a.bin', bytes(range(256)) * 20), ('b.bin', bytes(255 - i % 256 for i in range(5120)))])
)PY"));
  FsTestStart({"-nohome"});
  VFile* a = FS_OpenVirtualFile("a.bin", true);
  VFile* b = FS_OpenVirtualFile("b.bin", true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::vector<unsigned char> got_a, got_b, chunk(4096);
  // The second reader runs two steps ahead in this table, so the two positions differ: the first
  // round takes 100 bytes of one and 7 of the other. Five sizes add up to 6655, so both finish in
  // the fifth round.
  const int64_t sizes[] = {100, 3000, 7, 1500, 2048};
  for (int i = 0; got_a.size() < 5120 || got_b.size() < 5120; i++) {
    int64_t n = FS_Read(a, chunk.data(), sizes[i % 5]);
    got_a.insert(got_a.end(), chunk.begin(), chunk.begin() + n);
    n = FS_Read(b, chunk.data(), sizes[(i + 2) % 5]);
    got_b.insert(got_b.end(), chunk.begin(), chunk.begin() + n);
    // Stops the loop if the reads make no progress.
    ASSERT_LT(i, 100);
  }
  for (size_t i = 0; i < 5120; i++) {
    ASSERT_EQ(got_a[i], i % 256) << i;
    ASSERT_EQ(got_b[i], 255 - i % 256) << i;
  }
  // The other member is already at its end, so its read gives 0 and must not disturb the position
  // just set here.
  ASSERT_EQ(FS_SeekFile(a, 10, 0), 0);
  ASSERT_EQ(FS_Read(b, chunk.data(), 1), 0);
  EXPECT_EQ(FS_GetChar(a), 10);
  FS_CloseFile(a);
  FS_CloseFile(b);
}

TEST(FsZip, EndRecordSearchAndPrependedData) {
  ScratchDir dir("fs_pack_end");
  // The end record is looked for within the longest possible comment. 65535 trailing bytes still
  // leave it in reach, and one more puts it out. The prefix, 13 bytes repeated 100 times, shifts
  // the data by 1300 bytes from the offsets the archive states, and the loader has to make up for
  // that.
  RunPython(Script(R"PY(
pk3('plain.zip', [('inside.txt', b'inside')])
zipdata = open('plain.zip', 'rb').read()
write('kv1/near.pk3', zipdata + b'j' * 65535)
write('kv1/far.pk3', zipdata + b'j' * 65536)
write('kv1/prefixed.pk3', b'#!program\x7fELF' * 100 + zipdata)
)PY"));
  ConsoleCapture out;
  FsTestStart({"-nohome"});
  EXPECT_NE(FindPack("kv1/near.pk3"), nullptr);
  EXPECT_EQ(FindPack("kv1/far.pk3"), nullptr);
  EXPECT_NE(out.Text().find("kv1/far.pk3 is not a PK3 file\nunable to load pak \"kv1/far.pk3\"\n"), std::string::npos);
  const Pack* prefixed = FindPack("kv1/prefixed.pk3");
  ASSERT_NE(prefixed, nullptr);
  EXPECT_EQ(LoadText("inside.txt"), "inside");  // from prefixed.pk3, which sorts last
  // The pack is reported without its directory, unlike the filename that FindPack compares.
  EXPECT_STREQ(FS_WhichPack("inside.txt"), "prefixed.pk3");
}

TEST(FsZip, DuplicateMembersStayListed) {
  ScratchDir dir("fs_pack_dup");
  // The three names differ only in case, which counts as the same name in a PK3.
  RunPython(Script(R"PY(
import warnings
warnings.simplefilter('ignore')
pk3('kv1/dup.pk3', [('same.txt', b'one'), ('SAME.txt', b'two'), ('Same.txt', b'three'),
                    ('a.txt', b'x'), ('b.txt', b'x'), ('c.txt', b'x')])
)PY"));
  ConsoleCapture out;
  FsTestStart({"-nohome"});
  const Pack* pack = FindPack("kv1/dup.pk3");
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(pack->numfiles, 6);
  EXPECT_NE(out.Text().find("Package kv1/dup.pk3 contains the file SAME.txt several times\n"), std::string::npos);
  EXPECT_NE(out.Text().find("Package kv1/dup.pk3 contains the file Same.txt several times\n"), std::string::npos);
  // Each copy is placed after the ones before it (a.txt, b.txt, c.txt, then
  // the three in archive order), and the lookup's binary search meets the
  // middle copy first: neither the first nor the last in the archive.
  EXPECT_EQ(LoadText("same.txt"), "two");
}

TEST(FsZip, DamagedDirectoriesRefuseTheArchive) {
  ScratchDir dir("fs_pack_damaged");
  // Each archive gets one false field: a name length of 65535, a comment length of 32768, a member
  // offset near 2 GiB, or a directory size of 256 MiB. All of them point past the real data.
  RunPython(Script(R"PY(
for n in ['namelen', 'commentlen', 'offset', 'cdsize']:
    pk3('kv1/%s.pk3' % n, [('a.txt', b'aaaa'), ('b.txt', b'bbbb')])
patch('kv1/namelen.pk3', 'b.txt', 28, '<H', 0xFFFF)
patch('kv1/commentlen.pk3', 'a.txt', 32, '<H', 0x8000)
patch('kv1/offset.pk3', 'b.txt', 42, '<I', 0x7FFFFFF0)
patch_end('kv1/cdsize.pk3', 12, '<I', 0x10000000)
)PY"));
  ConsoleCapture out;
  FsTestStart({"-nohome"});
  std::string text = out.Text();
  for (const char* name : {"namelen", "commentlen", "offset", "cdsize"}) {
    std::string path = std::string("kv1/") + name + ".pk3";
    EXPECT_EQ(FindPack(path.c_str()), nullptr) << name;
    EXPECT_NE(text.find(path + " is not a valid PK3 file\nunable to load pak \"" + path + "\"\n"), std::string::npos)
        << name << "\n" << text;
  }
  // One bad entry costs the whole archive: a.txt isn't found even though some of the archives
  // damage only b.txt.
  EXPECT_FALSE(FS_HasFile("a.txt"));
}

// Sizes an archive states that its data can't back are failed loads.
TEST(FsZip, LyingSizesFailTheLoad) {
  ScratchDir dir("fs_pack_lying");
  // Only the central directory is patched; the data stays as written. Offset 24 is the unpacked
  // size and offset 20 the packed size, which is halved for cut.bin so that its stream stops
  // early.
  RunPython(Script(R"PY(
data = bytes((i * 7 + (i >> 5)) & 0xFF for i in range(6000))
pk3('kv1/lie.pk3', [('huge.bin', data, zipfile.ZIP_DEFLATED), ('long.bin', data, zipfile.ZIP_DEFLATED),
                    ('cut.bin', data, zipfile.ZIP_DEFLATED), ('stored.bin', data)])
patch('kv1/lie.pk3', 'huge.bin', 24, '<I', 0xFFFFFFFF)
patch('kv1/lie.pk3', 'long.bin', 24, '<I', 12000)
d = bytearray(open('kv1/lie.pk3', 'rb').read())
c = struct.unpack_from('<I', d, central(d, 'cut.bin') + 20)[0]
patch('kv1/lie.pk3', 'cut.bin', 20, '<I', c // 2)
patch('kv1/lie.pk3', 'stored.bin', 24, '<I', 6001)
)PY"));
  FsTestStart({"-nohome"});
  // The messages show when each lie is noticed. An impossible size is refused up front: 4294967295
  // bytes for huge.bin, or 6001 for a stored member that holds 6000. The 12000 of long.bin could
  // be true, so it fails only after 6000 bytes were read.
  struct Case {
    const char* name;
    const char* message;
    bool deflated;
  } cases[] = {
      {"huge.bin", "FS_LoadFile: huge.bin claims an impossible size (4294967295 bytes), not loaded\n", true},
      {"long.bin", "FS_LoadFile: long.bin is damaged (read 6000 of 12000 bytes), not loaded\n", true},
      {"cut.bin", "FS_Read: unexpected end of file\n", true},
      {"stored.bin", "FS_LoadFile: stored.bin claims an impossible size (6001 bytes), not loaded\n", false},
  };
  for (const Case& c : cases) {
    // The stored member needs no zlib, so its case runs in either build.
    if (c.deflated && !FS_ZlibAvailable()) continue;
    ConsoleCapture out;
    // Starts at -1 so that the 0 checked below must have been written by the failed load.
    int64_t size = -1;
    EXPECT_EQ(FS_LoadFile(c.name, Mem_TemporaryPool, true, &size), nullptr) << c.name;
    EXPECT_EQ(size, 0);
    EXPECT_NE(out.Text().find(c.message), std::string::npos) << c.name << "\n" << out.Text();
  }
  if (!FS_ZlibAvailable()) return;
  // The stream's end ends a read that asks for more than it holds.
  VFile* file = FS_OpenVirtualFile("long.bin", true);
  ASSERT_NE(file, nullptr);
  std::vector<unsigned char> buffer(20000);
  EXPECT_EQ(FS_Read(file, buffer.data(), 20000), 6000);
  EXPECT_EQ(FS_Read(file, buffer.data(), 10), 0);
  EXPECT_EQ(FS_GetChar(file), -1);
  FS_CloseFile(file);
}

// Opens one deflated member of 20000 bytes for each test and keeps the plain bytes beside it for
// comparison.
class FsDeflated : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FS_ZlibAvailable()) GTEST_SKIP() << "no zlib in this build";
    dir_ = std::make_unique<ScratchDir>("fs_pack_deflated");
    RunPython(Script(R"PY(
data = bytes((i * 7 + (i >> 5)) & 0xFF for i in range(20000))
write('expected.bin', data)
pk3('kv1/d.pk3', [('data.bin', data, zipfile.ZIP_DEFLATED)])
)PY"));
    expected_ = dir_->ReadFile("expected.bin");
    FsTestStart({"-nohome"});
    file_ = FS_OpenVirtualFile("data.bin", false);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp skipped or failed, when no file was opened.
    if (file_) FS_CloseFile(file_);
  }
  // The cast to unsigned keeps bytes above 127 from comparing as negative numbers with what the
  // reads return.
  unsigned char Expected(int64_t at) const { return static_cast<unsigned char>(expected_[static_cast<size_t>(at)]); }
  std::unique_ptr<ScratchDir> dir_;
  std::string expected_;
  VFile* file_ = nullptr;
};

TEST_F(FsDeflated, ByteByByteAndMixedChunksMatch) {
  std::string bytes;
  // The int keeps a data byte of 255 apart from the -1 that ends the file.
  for (int c; (c = FS_GetChar(file_)) != -1;) bytes += static_cast<char>(c);
  EXPECT_EQ(bytes, expected_);

  // Going back to the start after reaching the end makes the stream inflate from its beginning
  // again.
  ASSERT_EQ(FS_SeekFile(file_, 0, 0), 0);
  std::string chunks;
  // The sizes lie below, at and above 1024, so small and large reads follow one another at
  // changing offsets.
  const int64_t sizes[] = {1, 700, 1023, 1024, 1500, 3000, 5, 4096};
  std::vector<unsigned char> buffer(8192);
  for (int i = 0; chunks.size() < expected_.size(); i++) {
    int64_t got = FS_Read(file_, buffer.data(), sizes[i % 8]);
    ASSERT_GT(got, 0);
    chunks.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(got));
  }
  EXPECT_EQ(chunks, expected_);
}

TEST_F(FsDeflated, SeeksForwardBackwardAndToTheEnd) {
  std::vector<unsigned char> buffer(4096);
  // Deflate has no random access, so a forward seek has to inflate the bytes it passes over.
  ASSERT_EQ(FS_SeekFile(file_, 5000, 0), 0);
  ASSERT_EQ(FS_Read(file_, buffer.data(), 10), 10);
  EXPECT_EQ(buffer[0], Expected(5000));
  EXPECT_EQ(FS_SeekFile(file_, -1, 1), 0);  // inside the buffered data
  // Ten bytes from 5000 end at 5010, and one step back is 5009. Reading that byte returns the
  // position to 5010, where the next read starts.
  EXPECT_EQ(FS_GetChar(file_), Expected(5009));

  ASSERT_EQ(FS_Read(file_, buffer.data(), 4096), 4096);  // straight into the caller's buffer
  EXPECT_EQ(FS_FilePosition(file_), 5010 + 4096);
  EXPECT_EQ(FS_SeekFile(file_, -1, 1), 0);  // behind everything buffered: inflated again
  EXPECT_EQ(FS_FilePosition(file_), 5010 + 4095);
  EXPECT_EQ(FS_GetChar(file_), Expected(5010 + 4095));

  // The end itself is a valid position, but one past it, one before the start and an unknown
  // origin are refused.
  EXPECT_EQ(FS_SeekFile(file_, 0, 2), 0);
  EXPECT_EQ(FS_GetChar(file_), -1);
  EXPECT_EQ(FS_SeekFile(file_, 1, 2), -1);
  EXPECT_EQ(FS_SeekFile(file_, -1, 0), -1);
  EXPECT_EQ(FS_SeekFile(file_, 0, 3), -1);

  // The pushed-back character takes the first of the five places, so the file supplies only bytes
  // 100 to 103.
  ASSERT_EQ(FS_SeekFile(file_, 100, 0), 0);
  ASSERT_EQ(FS_UngetChar(file_, 'Q'), 'Q');
  ASSERT_EQ(FS_Read(file_, buffer.data(), 5), 5);
  EXPECT_EQ(buffer[0], 'Q');
  EXPECT_EQ(buffer[1], Expected(100));
  EXPECT_EQ(buffer[4], Expected(103));
}

TEST(FsSymlinks, LinksResolveInsideThePack) {
  ScratchDir dir("fs_pack_links");
  // The c chain has 16 links before it reaches x and the d chain 17, one on each side of the
  // limit. The last three targets are an absolute path, one with a double slash and one with ".."
  // after a name.
  RunPython(Script(R"PY(
os.makedirs('kv1', exist_ok=True)
with zipfile.ZipFile('kv1/links.pk3', 'w') as z:
    z.writestr('a/c/x', b'target a/c/x')
    z.writestr('x', b'top x')
    symlink(z, 'a/b/link', '../c/x')
    symlink(z, 'a/b/up', '../../../x')
    for i in range(1, 17): symlink(z, 'c%d' % i, 'c%d' % (i + 1) if i < 16 else 'x')
    for i in range(1, 18): symlink(z, 'd%d' % i, 'd%d' % (i + 1) if i < 17 else 'x')
    symlink(z, 'abs', '/etc/passwd')
    symlink(z, 'a/b/slashes', '//x')
    symlink(z, 'a/b/dotdot', 'x/../../x')
)PY"));
  FsTestStart({"-nohome"});
  // The target is taken from the link's own directory: a/b with ../c/x gives a/c/x.
  EXPECT_EQ(LoadText("a/b/link"), "target a/c/x");
  // Three steps up from a/b are one more than there are directories; the extra one stays at the
  // pack's root.
  EXPECT_EQ(LoadText("a/b/up"), "top x");
  EXPECT_EQ(LoadText("c1"), "top x");

  ConsoleCapture out;
  EXPECT_EQ(LoadText("d1"), "<missing>");
  EXPECT_NE(out.Text().find("symlink: d17: too many levels of symbolic links\n"), std::string::npos) << out.Text();
  // The "nasty path" lines are looked for with developer on. The variable is shared by the whole
  // process, so it is put back afterwards.
  Cvar_SetQuick(&developer, "1");
  for (const char* nasty : {"abs", "a/b/slashes", "a/b/dotdot"}) {
    out.Clear();
    EXPECT_EQ(LoadText(nasty), "<missing>") << nasty;
    EXPECT_NE(out.Text().find("nasty path"), std::string::npos) << nasty << "\n" << out.Text();
  }
  Cvar_SetQuick(&developer, "0");
}

TEST(FsPak, DirectoryLimitsAndExactNames) {
  ScratchDir dir("fs_pack_pak");
  // The header gives the table's offset and length, and an entry takes 64 bytes: a 56-byte name,
  // an offset and a size. So 65 is no whole number of entries, cut.pak states two entries but
  // holds one, and the member in pastend.pak would end at byte 1012 of a 76-byte file. The last
  // two archives hold 65536 entries, the most accepted, and one more.
  RunPython(Script(R"PY(
pak('kv1/a.pak', [('maps/UPPER.bsp', b'upper'), ('progs.dat', b'progs')])
write('kv1/bad65.pak', b'PACK' + struct.pack('<ii', 12, 65) + b'\0' * 65)
write('kv1/notpack.pak', b'KCAP' + b'\0' * 20)
write('kv1/cut.pak', b'PACK' + struct.pack('<ii', 12, 128) + b'\0' * 64)
write('kv1/pastend.pak', b'PACK' + struct.pack('<ii', 12, 64) + struct.pack('<56sii', b'far.txt', 12, 1000))
table = b''.join(struct.pack('<56sii', b'f%05d' % i, 0, 0) for i in range(65536))
write('kv1/full.pak', b'PACK' + struct.pack('<ii', 12, len(table)) + table)
table += struct.pack('<56sii', b'g', 0, 0)
write('kv1/over.pak', b'PACK' + struct.pack('<ii', 12, len(table)) + table)
)PY"));
  // Capturing starts before the file system does, because the archives are judged while it mounts
  // them.
  ConsoleCapture out;
  FsTestStart({"-nohome"});
  std::string text = out.Text();
  for (const char* message : {"kv1/bad65.pak has an invalid directory size\n", "kv1/notpack.pak is not a packfile\n",
                              "kv1/cut.pak is an incomplete PAK, not loading\n",
                              "kv1/pastend.pak is an incomplete PAK, not loading\n", "kv1/over.pak has 65537 files\n"})
    EXPECT_NE(text.find(message), std::string::npos) << message << text;
  const Pack* full = FindPack("kv1/full.pak");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->numfiles, 65536);
  EXPECT_TRUE(FS_HasFile("f65535"));
  EXPECT_EQ(LoadText("maps/UPPER.bsp"), "upper");
  // Names in a PAK are matched with their case, unlike those in a PK3.
  EXPECT_FALSE(FS_HasFile("maps/upper.bsp"));
  EXPECT_FALSE(FS_HasFile("far.txt"));
}
