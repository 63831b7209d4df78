// Runs a script with Debian's own Python (the one that has numpy) and hands
// back what it printed, so tests can compare against an outside computation.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The script's standard output; empty (and ok false) when it failed.
inline std::string RunPython(const std::string& script, bool* ok = nullptr) {
  if (ok) *ok = false;
  char path[] = "/tmp/nf-oracle-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  size_t done = 0;
  while (done < script.size()) {
    ssize_t n = write(fd, script.data() + done, script.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  std::string command = std::string("/usr/bin/python3 ") + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    int status = pclose(pipe);
    if (ok) *ok = status == 0 && done == script.size();
  }
  unlink(path);
  return out;
}

// A frame from angles in degrees as the numpy rotation product Rz(yaw)
// Ry(pitch) Rx(roll): columns forward, left, up. Wants numpy as np.
inline const char* const kPythonNumpyFrame = R"PY(
def frame(p, y, r):
    p, y, r = np.radians([p, y, r])
    rz = np.array([[np.cos(y), -np.sin(y), 0], [np.sin(y), np.cos(y), 0], [0, 0, 1]])
    ry = np.array([[np.cos(p), 0, np.sin(p)], [0, 1, 0], [-np.sin(p), 0, np.cos(p)]])
    rx = np.array([[1, 0, 0], [0, np.cos(r), -np.sin(r)], [0, np.sin(r), np.cos(r)]])
    return rz @ ry @ rx
)PY";

// Splits text at every separator, dropping empty runs.
inline std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> runs;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) runs.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return runs;
}

// Splits text into lines, dropping empty ones.
inline std::vector<std::string> SplitLines(const std::string& text) { return SplitAt(text, '\n'); }

// Splits a line at spaces.
inline std::vector<std::string> SplitWords(const std::string& line) { return SplitAt(line, ' '); }

// The numbers of a line of text.
inline std::vector<double> ParseNumbers(const std::string& line) {
  std::vector<double> values;
  for (const std::string& word : SplitWords(line)) values.push_back(std::strtod(word.c_str(), nullptr));
  return values;
}

inline std::string HexDecode(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

inline std::string HexEncode(const unsigned char* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; i++) {
    hex += digits[data[i] >> 4];
    hex += digits[data[i] & 15];
  }
  return hex;
}
