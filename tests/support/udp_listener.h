// A UDP listener in Debian's Python, started by a test: it binds the given
// loopback addresses and, once the test is done sending, reports every
// datagram each socket received, byte for byte.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

class UdpListener {
 public:
  // binds: "host:port" each, port 0 for any free one.
  explicit UdpListener(const std::vector<std::string>& binds) {
    char dir[] = "/tmp/nf-udp-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    std::ofstream(dir_ + "/listen.py") << kScript;
    std::string command = "/usr/bin/python3 " + dir_ + "/listen.py";
    for (const std::string& b : binds) command += " " + b;
    command += " > " + dir_ + "/out.txt";
    in_ = popen(command.c_str(), "w");
    if (!in_) return;
    // The first line names the bound ports; wait until Python wrote it.
    for (int tries = 0; tries < 6000; tries++) {
      std::ifstream out(dir_ + "/out.txt");
      std::string line;
      if (std::getline(out, line) && out.good()) {
        std::istringstream words(line);
        std::string w;
        while (words >> w) ports_.push_back(w);
        return;
      }
      usleep(10000);
    }
  }

  ~UdpListener() {
    if (in_) pclose(in_);
    if (!dir_.empty()) {
      std::string command = "rm -rf '" + dir_ + "'";
      if (system(command.c_str()) != 0) {
      }
    }
  }

  bool Ready() const { return !ports_.empty(); }
  // The bound port of socket i, or "busy" when its address was taken.
  const std::string& Port(size_t i) const { return ports_.at(i); }

  // Stops listening; the datagrams each socket received, in order.
  std::map<int, std::vector<std::string>> Finish() {
    std::map<int, std::vector<std::string>> packets;
    if (!in_) return packets;
    pclose(in_);
    in_ = nullptr;
    std::ifstream out(dir_ + "/out.txt");
    std::string line;
    std::getline(out, line);
    while (std::getline(out, line)) {
      std::istringstream words(line);
      int socket;
      std::string hex, bytes;
      words >> socket >> hex;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      packets[socket].push_back(bytes);
    }
    return packets;
  }

 private:
  static constexpr const char* kScript = R"PY(
import binascii, socket, sys
socks, names = [], []
for bind in sys.argv[1:]:
    host, port = bind.rsplit(':', 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((host, int(port)))
        socks.append(s)
        names.append(str(s.getsockname()[1]))
    except OSError:
        socks.append(None)
        names.append('busy')
print(' '.join(names), flush=True)
sys.stdin.read()
for i, s in enumerate(socks):
    if s is None:
        continue
    s.setblocking(False)
    while True:
        try:
            data = s.recv(65536)
        except BlockingIOError:
            break
        print(i, binascii.hexlify(data).decode() or '-', flush=True)
)PY";

  FILE* in_ = nullptr;
  std::string dir_;
  std::vector<std::string> ports_;
};
