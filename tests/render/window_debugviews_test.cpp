// The debug views in a real window under Xvfb, on builder maps, each shot
// compared with the plain picture of the same frame: r_showtris draws white
// outlines over the world and r_shownormals coloured lines (on every render
// path), r_showsurfaces 1 a few flat colours and 2 greys only, r_showbboxes
// an object's box (green, its alpha scaled by the setting; black for a solid
// value outside the table), r_showcollisionbrushes the brushes of a
// third-generation map, locs_show the location boxes, and an entity whose
// model cannot draw the octahedron marker.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "client/client.h"
#include "host/host.h"
#include "hud/screen.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"
#include "server/server.h"
#include "server/sv_progs.h"
#include "vm/vm.h"
#include "window_support.h"

namespace {

// A long hall of one mid-blue colour (index 47: 187, 187, 255), fully lit,
// with a small object (an 8-unit box) on the floor just ahead of the
// player, at the bottom middle of the picture.
const char* const kHall = R"(texture blue 64 64 flat 47
room 0 0 0 1024 256 128 wall blue floor blue ceiling blue
ambient 255
entity info_player_start 96 128 24 angle 0
entity misc_thrown 156 128 4
)";

// The same hall as a third-generation map: its solid space is box brushes.
const char* const kBrushHall = R"(version 46
texture blue 64 64 flat 47
room 0 0 0 1024 256 128 wall blue floor blue ceiling blue
ambient 255
entity info_player_start 96 128 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 120; crosshair 0; "
    "con_notifytime 0; scr_screenshot_jpeg 0; scr_screenshot_png 0; r_fullbright 1; fog 0\n";

// A banner ahead of the player whose model file the game lacks: the
// entity has a model record that cannot draw, so the marker stands in.
const char* const kMarkerHall = R"(texture blue 64 64 flat 47
room 0 0 0 1024 256 128 wall blue floor blue ceiling blue
ambient 255
entity info_player_start 96 128 24 angle 0
entity misc_banner 200 128 46
)";

const char* const kViewsOff =
    "r_showtris 0; r_shownormals 0; r_showsurfaces 0; r_showbboxes 0; r_showcollisionbrushes 0; "
    "r_showdisabledepthtest 0\n";

const ScratchDir& Engine() {
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_debugviews",
                          .files = {{"kv1/maps/hall.bsp", Window_BuildMap(kHall, "hall.map.txt")},
                                    {"kv1/maps/brushhall.bsp", Window_BuildMap(kBrushHall, "brushhall.map.txt")},
                                    {"kv1/maps/markerhall.bsp", Window_BuildMap(kMarkerHall, "markerhall.map.txt")}},
                          .settings = kStillView});
  return dir;
}

void Play(const char* map) {
  Engine();
  Window_Play(map, 1.0);
  Window_Console(kViewsOff);
}

// What a debug shot shows against the plain one: the share of changed
// pixels, of changed pixels that are near white, of changed pixels where
// blue or green clearly beats red, of grey pixels (r = g = b) in the whole
// shot, the count of distinct colours, and the centre pixel.
struct Change {
  double changed, white, bluegreen, grey;
  int colours;
  double centre[3];  // the patch's mean colour
};

Change Compare(const std::string& plain, const std::string& shot, const std::string& area) {
  std::string out = Window_Numpy(
      Engine(), "a = shot('" + plain + "').astype(int); b = shot('" + shot +
                    "').astype(int)\n"
                    "d = np.abs(a - b).sum(axis=2) > 30\n"
                    "n = max(int(d.sum()), 1)\n"
                    "w = ((b.min(axis=2) > 170) & d).sum() / n\n"
                    "bg = ((np.maximum(b[:, :, 1], b[:, :, 2]) > b[:, :, 0] + 40) & d).sum() / n\n"
                    "grey = ((np.abs(b[:, :, 0] - b[:, :, 1]) < 4) & (np.abs(b[:, :, 1] - b[:, :, 2]) < 4)).mean()\n"
                    "colours = len(np.unique(b.reshape(-1, 3), axis=0))\n"
                    "c = b[" +
                    area +
                    "].reshape(-1, 3).mean(axis=0)\n"
                    "print(d.mean(), w, bg, grey, colours, *c)\n");
  Change c{};
  EXPECT_EQ(sscanf(out.c_str(), "%lf %lf %lf %lf %d %lf %lf %lf", &c.changed, &c.white, &c.bluegreen, &c.grey,
                   &c.colours, &c.centre[0], &c.centre[1], &c.centre[2]),
            8)
      << out;
  return c;
}

// Shoots the plain frame, then with the settings, then turns them off again.
// area: the rows and columns of the sampled patch, numpy style.
Change Shoot(const std::string& name, const char* settings, const std::string& area = "114:126, 154:166") {
  Window_Console(kViewsOff);
  EXPECT_TRUE(Window_Shot(name + "_plain"));
  Window_Console(settings);
  EXPECT_TRUE(Window_Shot(name));
  Window_Console(kViewsOff);
  return Compare(name + "_plain", name, area);
}

TEST(WindowDebugViews, OutlinesNormalsAndSurfaceColoursChangeThePictureAsTheyShould) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("hall");
  ASSERT_EQ(cls.signon_stage, 4);

  const Change tris = Shoot("tris", "r_showtris 1\n");
  EXPECT_GT(tris.changed, 0.002) << "outlines drawn";
  EXPECT_LT(tris.changed, 0.3) << "outlines, not filled faces";
  EXPECT_GT(tris.white, 0.8) << "the world's outlines are white";

  const Change normals = Shoot("normals", "r_shownormals 24\n");
  EXPECT_GT(normals.changed, 0.002) << "normal lines drawn";
  EXPECT_GT(normals.bluegreen, 0.2) << "T and normal lines start green and blue";

  const Change flat = Shoot("flat", "r_showsurfaces 1\n");
  EXPECT_GT(flat.changed, 0.3) << "surfaces recoloured";
  EXPECT_GE(flat.colours, 3) << "neighbouring surfaces differ";

  const Change order = Shoot("order", "r_showsurfaces 2\n");
  EXPECT_GT(order.changed, 0.3);
  EXPECT_GT(order.grey, 0.99) << "only greys";
}

// Where the object's box shows (its near face 55 units ahead, 37 to 46 below the eye).
const char* const kObject = "224:236, 154:166";

TEST(WindowDebugViews, OutlinesAndNormalLinesDrawOnTheOtherPathsToo) {
  NF_SKIP_WITHOUT_DISPLAY();
  struct Path {
    const char* settings;
    int path;
  } paths[] = {{"vid_gl13 0; vid_gl20 0", 0}, {"vid_gl13 1; vid_gl20 1", 2}};
  for (const Path& p : paths) {
    const char* path = p.settings;
    Play("hall");
    ASSERT_EQ(cls.signon_stage, 4);
    Window_Console((std::string(path) + "; vid_restart\n").c_str());
    Window_Console(kStillView);
    Window_RunFor(0.2);
    ASSERT_EQ(R_RenderPath, p.path) << path;
    const std::string n = "path" + std::to_string(p.path);
    const Change tris = Shoot(n + "_tris", "r_showtris 1\n");
    EXPECT_GT(tris.changed, 0.002) << path;
    EXPECT_GT(tris.white, 0.8) << path;
    const Change normals = Shoot(n + "_normals", "r_shownormals 24\n");
    EXPECT_GT(normals.changed, 0.002) << path;
    EXPECT_GT(normals.bluegreen, 0.2) << path;
  }
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
  Window_Console(kStillView);
}

TEST(WindowDebugViews, EntityBoxesShowAnObjectsBoxWithItsAlphaScaledByTheSetting) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("hall");
  ASSERT_EQ(cls.signon_stage, 4);
  // A box has alpha 0.1; ten times that is opaque green.
  const Change boxes = Shoot("bboxes", "r_showbboxes 10\n", kObject);
  EXPECT_GT(boxes.centre[1], 200) << boxes.centre[0] << " " << boxes.centre[1] << " " << boxes.centre[2];
  EXPECT_LT(boxes.centre[0], 40);
  EXPECT_LT(boxes.centre[2], 40);
  EXPECT_LT(boxes.changed, 0.2) << "the player's own box, seen from inside, is culled";
  // At 1 the box is a faint green tint over the blue wall.
  const Change faint = Shoot("bboxes_faint", "r_showbboxes 1\n", kObject);
  EXPECT_GT(faint.centre[2], 200) << faint.centre[0] << " " << faint.centre[1] << " " << faint.centre[2];
  EXPECT_GT(faint.centre[1], faint.centre[0] + 5) << "greener";

  // A solid value outside the table, however large, takes its last row: black at alpha 0.5 x 10.
  prvm_current = SV_ServerVM();
  ASSERT_NE(prvm_current, nullptr);
  VmEdict* object = nullptr;
  for (int i = 1; i < prvm_current->num_edicts; i++)
    if (!strcmp(PRVM_GetString(prvm_current->edicts[i].fields[SvFields::classname].i), "misc_thrown"))
      object = &prvm_current->edicts[i];
  ASSERT_NE(object, nullptr);
  const float solid = object->fields[SvFields::solid].f;
  object->fields[SvFields::solid].f = 1e30f;
  prvm_current = nullptr;
  const Change odd = Shoot("bboxes_odd", "r_showbboxes 10\n", kObject);
  prvm_current = SV_ServerVM();
  object->fields[SvFields::solid].f = solid;
  prvm_current = nullptr;
  for (double c : odd.centre) EXPECT_LT(c, 40) << odd.centre[0] << " " << odd.centre[1] << " " << odd.centre[2];
}

TEST(WindowDebugViews, LocationBoxesShowWithLocsShowTheNearestWhite) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("hall");
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("locs_clear\nlocs_add 200 96 16 240 160 80 ahead\n");
  ASSERT_NE(cl.location_nodes, nullptr);
  // The only location is the nearest: white at alpha 0.5 over the blue wall.
  const Change locs = Shoot("locs", "locs_show 1\n");
  Window_Console("locs_show 0\nlocs_clear\n");
  EXPECT_GT(locs.centre[0], 187 + 20) << locs.centre[0] << " " << locs.centre[1] << " " << locs.centre[2];
  EXPECT_NEAR(locs.centre[0], locs.centre[1], 4);
  EXPECT_GT(locs.changed, 0.02);
}

TEST(WindowDebugViews, CollisionBrushesOfAThirdGenerationMapShow) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("brushhall");
  ASSERT_EQ(cls.signon_stage, 4);
  const Model* world = r_view.scene.world_model;
  ASSERT_TRUE(world && world->collision_bih.leaf_count > 0) << "the map has a collision hierarchy";
  const Change brushes = Shoot("brushes", "r_showcollisionbrushes 1\n");
  EXPECT_GT(brushes.changed, 0.3) << "the brushes cover the walls";
}

TEST(WindowDebugViews, AnEntityWhoseModelCannotDrawShowsTheMarker) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("markerhall");
  ASSERT_EQ(cls.signon_stage, 4);
  const RenderEntity* marker = nullptr;
  for (int i = 0; i < r_view.scene.entity_count; i++) {
    const RenderEntity* e = r_view.scene.entities[i];
    if (e->model && !e->model->Render && e != r_view.scene.world_entity) marker = e;
  }
  ASSERT_NE(marker, nullptr) << "the banner's model record has no drawing";
  ASSERT_TRUE(Window_Shot("marker"));
  // Seen tip first the octahedron is the x tip's dark blue (0, 0, 0.5) fading
  // toward the green and red side tips, over the light blue wall.
  const Change c = Compare("marker", "marker", "110:130, 150:170");
  EXPECT_LT(c.centre[0], 90) << c.centre[0] << " " << c.centre[1] << " " << c.centre[2];
  EXPECT_GT(c.centre[2], c.centre[0] + 30) << c.centre[0] << " " << c.centre[1] << " " << c.centre[2];
  EXPECT_LT(c.centre[2], 200) << "darker than the wall";
}

}  // namespace
