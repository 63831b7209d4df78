// Two players of the built sample game, each in a window of its own under
// Xvfb, joined to a dedicated server on the sample's start map: the server
// puts them on its first two deathmatch starts, which face each other
// across the yard, and each window, read back through the X server, shows
// the other player's model inside the box numpy projects for the other
// player, in the purple of the players' suit that nothing else on the map
// has.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "core/python_oracle.h"
#include "support/engine_child.h"
#include "window_support.h"

namespace {

const std::string kSample = NF_BINARY_DIR "/data/sample";

// For each window: the purple pixels, and how many of them lie in the
// projected box of the player on the other start (with a margin of three
// pixels). The starts are the first two deathmatch starts of the map's
// source; a player stands with its origin 24 units above the floor, its
// eye 22 above that, in its box of -16..16 across and -24..32 up; the view
// is 90 degrees wide over 320 x 240.
const char kSeen[] = R"PY(
import sys
import numpy as np
from PIL import Image
starts = []
for line in open(sys.argv[1]):
    w = line.split()
    if w[:2] == ['entity', 'info_player_deathmatch']:
        starts.append((np.array([float(w[2]), float(w[3]), float(w[4])]), float(w[6]) if 'angle' in w else 0.0))
for me, other, shot in ((0, 1, sys.argv[2]), (1, 0, sys.argv[3])):
    origin, angle = starts[me]
    a = np.radians(angle)
    eye = origin + [0, 0, 22]
    f, l, u = np.array([np.cos(a), np.sin(a), 0]), np.array([-np.sin(a), np.cos(a), 0]), np.array([0, 0, 1.0])
    corners = [starts[other][0] + [x, y, z] for x in (-16, 16) for y in (-16, 16) for z in (-24, 32)]
    xs, ys = [], []
    for p in corners:
        d = p - eye
        xs.append(160 * (1 + (d @ -l) / (d @ f)))
        ys.append(120 * (1 - (d @ u) / (d @ f) / 0.75))
    img = np.asarray(Image.open(shot).convert('RGB')).astype(float)
    r, g, b = img[..., 0], img[..., 1], img[..., 2]
    purple = (r > 1.6 * g) & (b > 1.6 * g) & (np.maximum(r, b) > 40)
    Y, X = np.mgrid[0:img.shape[0], 0:img.shape[1]] + 0.5
    box = (X > min(xs) - 3) & (X < max(xs) + 3) & (Y > min(ys) - 3) & (Y < max(ys) + 3)
    print(int(purple.sum()), int((purple & box).sum()), int(box.sum()))
)PY";

TEST(WindowSamplePlayers, EachPlayerSeesTheOthersModel) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir dir("window_sample_players");
  const std::string port = std::to_string(FreeUdpPort());
  EngineChild server(
      NF_MINIGL_PROGRAM, dir.Path(),
      {"-basedir", kSample, "-userdir", "server", "-dedicated", "2", "-port", port, "+developer", "1", "+map", "start"},
      "server.txt");
  ASSERT_TRUE(server.WaitFor("Server spawned.\n")) << server.Output();

  // Side by side, so that neither covers the other; the mouse stays free.
  struct Player {
    const char* name;
    const char* position;
    std::unique_ptr<EngineChild> program;
    std::string window;
  } players[2] = {{"first", "0,0", nullptr, ""}, {"second", "400,0", nullptr, ""}};
  for (Player& p : players) {
    p.program = std::make_unique<EngineChild>(
        NF_MINIGL_PROGRAM, dir.Path(),
        std::vector<std::string>{"-basedir", kSample, "-userdir", p.name, "-window", "-width", "320", "-height", "240",
                                 "+vid_mouse", "0", "+name", p.name, "+connect", "127.0.0.1:" + port},
        std::string(p.name) + ".txt", false,
        std::vector<std::string>{"SDL_VIDEODRIVER=x11", std::string("SDL_VIDEO_WINDOW_POS=") + p.position});
    // In before the next one comes: they take the starts in turn.
    ASSERT_TRUE(server.WaitFor(std::string(p.name) + " entered the game", 90))
        << server.Output() << p.program->Output();
    p.window = Window_Run("timeout 30 xdotool search --sync --onlyvisible --pid " + std::to_string(p.program->Pid()) +
                          " 2>/dev/null | head -n 1");
    p.window = p.window.substr(0, p.window.find('\n'));
    ASSERT_FALSE(p.window.empty()) << p.program->Output();
  }

  // The windows as the X server holds them, until each shows the other.
  int counts[2][3] = {};
  std::string seen;
  for (int attempt = 0; attempt < 120; attempt++) {
    for (const Player& p : players)
      Window_Run("import -window " + p.window + " '" + dir.Path() + "/" + p.name + ".png' 2>&1");
    seen = RunPython("import sys\nsys.argv = ['', '" NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt', '" +
                     dir.Path() + "/first.png', '" + dir.Path() + "/second.png']\n" + kSeen);
    if (sscanf(seen.c_str(), "%d %d %d %d %d %d", &counts[0][0], &counts[0][1], &counts[0][2], &counts[1][0],
               &counts[1][1], &counts[1][2]) == 6 &&
        counts[0][1] >= 40 && counts[1][1] >= 40)
      break;
    usleep(500000);
  }
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(players[i].name);
    EXPECT_GE(counts[i][1], 40) << "purple, in the other's box, box: " << seen << server.Output();
    EXPECT_GE(counts[i][1], counts[i][0] * 95 / 100) << "purple outside the other's box: " << seen;
    EXPECT_LT(counts[i][1], counts[i][2]) << "the box is all purple: " << seen;
  }
}

}  // namespace
