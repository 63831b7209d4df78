// The client program on a terminal with no display and no video driver
// asked for: one line says so and how to start a server instead, the
// program ends with a failure, and the terminal (a pseudo-terminal that
// Python watches) gets no control sequences and keeps its settings.
#include <gtest/gtest.h>
#include <string>
#include "core/python_oracle.h"
#include "support/engine_harness.h"

namespace {

const char* const kOnATerminal = R"PY(
import os, pty, select, subprocess, sys, termios
program, base, user = sys.argv[1:4]
master, slave = pty.openpty()
before = termios.tcgetattr(slave)
env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'SDL_VIDEODRIVER')}
env['SDL_AUDIODRIVER'] = 'dummy'
child = subprocess.Popen([program, '-basedir', base, '-userdir', user, '-nosound'],
                         stdin=slave, stdout=slave, stderr=slave, env=env)
out = b''
while True:
    ready, _, _ = select.select([master], [], [], 0.2)
    if ready:
        out += os.read(master, 65536)
    elif child.poll() is not None:
        break
after = termios.tcgetattr(slave)
print(child.returncode, int(before == after), int(b'\x1b' in out))
sys.stdout.write(out.decode('latin-1').replace('\r\n', '\n'))
)PY";

TEST(NoDisplayProgram, ClientSaysThereIsNoDisplayAndLeavesTheTerminalAlone) {
#ifndef NF_ENGINE_PROGRAM
  GTEST_SKIP() << "no engine program in this build";
#else
  ScratchDir dir("no_display_program");
  bool ok = false;
  std::string out =
      RunPython("import sys\nsys.argv = ['', '" NF_ENGINE_PROGRAM "', '" NF_BINARY_DIR "/data/sample', '" + dir.Path() +
                    "/user']\n" + kOnATerminal,
                &ok);
  ASSERT_TRUE(ok) << out;
  // Exit status 1, the terminal's settings as they were, no control sequences.
  EXPECT_EQ(out.substr(0, out.find('\n')), "1 1 0") << out;
  const std::string line =
      "Morvo Error: No display for a window (DISPLAY is not set); to run a server without one, start with "
      "-dedicated\n";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find("Video modes failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
#endif
}

}  // namespace
