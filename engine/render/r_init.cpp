// Renderer initialisation: the order in which the renderer's modules
// register, the main module's console commands and settings, and the
// "GL_Main" module itself.
#include <initializer_list>
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/r_postprocess.h"
#include "render/r_surface.h"
#include "render/r_shader.h"
#include "render/r_surf_draw.h"
#include "render/r_surftexture.h"
#include "render/r_textures.h"
#include "render/render_local.h"
#include "render/r_world.h"

// Defines the main render module's settings as Cvar objects and makes them known to the console at
// start-up. R_InitModules is the entry point: it hands the core a texture statistics callback,
// then calls the modules' set-up functions in a fixed sequence, with R_Main_Init fourth.
// R_Main_Init fills r_main_mempool, registers the settings, changes one of them for two games and
// registers the hooks of "GL_Main". Settings that are not static can be read directly by other
// source files, so they are state shared with the drawing code. The sequence must run once,
// because r_main_mempool is overwritten without a look at its old value.
MemPool* r_main_mempool;

// The four initialisers are the flags, the console name, the default as text and the help text.
// The float member "value" that code reads is not among them, so a default such as "0.88" is only
// text at this point, and a setting has to be registered before its number is relied on.
Cvar r_motionblur = {CVAR_SAVE, "r_motionblur", "0", "screen motion blur amount, 0 is off"};
Cvar r_motionblur_maxblur = {CVAR_SAVE, "r_motionblur_maxblur", "0.88", "largest blur amount"};
Cvar r_motionblur_bmin = {CVAR_SAVE, "r_motionblur_bmin", "0.5", "blur amount at the lowest speed"};
Cvar r_motionblur_vmin = {CVAR_SAVE, "r_motionblur_vmin", "300", "speed below which blur is at its minimum"};
// Forms one speed band with r_motionblur_vmin, 300 to 600 by default, so this one has to stay the
// larger of the two. Nothing in the definitions enforces that order.
Cvar r_motionblur_vmax = {CVAR_SAVE, "r_motionblur_vmax", "600", "speed at which blur is at its maximum"};
Cvar r_motionblur_vcoeff = {CVAR_SAVE, "r_motionblur_vcoeff", "0.05", "how fast the blur follows speed changes"};
Cvar r_motionblur_randomize = {CVAR_SAVE, "r_motionblur_randomize", "0.1", "random jitter of the blur amount"};
Cvar r_damageblur = {CVAR_SAVE, "r_damageblur", "0", "motion blur while taking damage"};
Cvar r_equalize_entities_fullbright = {
    CVAR_SAVE, "r_equalize_entities_fullbright", "0",
    "render fullbright entities by equalizing their lightness, not by not rendering light"};
Cvar r_equalize_entities_minambient = {CVAR_SAVE, "r_equalize_entities_minambient", "0.5",
                                       "light equalizing: smallest ambient share"};
Cvar r_equalize_entities_by = {CVAR_SAVE, "r_equalize_entities_by", "0.7",
                               "light equalizing: exponent of the dynamics compression"};
Cvar r_equalize_entities_to = {CVAR_SAVE, "r_equalize_entities_to", "0.8", "light equalizing: target light level"};
// The levels add up: 2 includes the world pass of 1. Laying down depth first costs an extra
// geometry pass and pays off where many hidden pixels would otherwise be shaded.
Cvar r_depthfirst = {CVAR_SAVE, "r_depthfirst", "0", "1 draws the world depth first, 2 also models"};
// Shadow volumes stretch far beyond the geometry that casts them. A finite far plane can cut them
// open and upset the stencil counts, which is why this setting is tied to the stencil buffer.
Cvar r_useinfinitefarclip = {CVAR_SAVE, "r_useinfinitefarclip", "1",
                             "infinite far plane when the window has a stencil buffer"};
Cvar r_farclip_base = {0, "r_farclip_base", "65536", "far clip distance without a map"};
// A ratio, unlike r_farclip_base, which is a distance: the share added here grows with the map,
// while a larger base adds the same amount whatever the map's size.
Cvar r_farclip_world = {0, "r_farclip_world", "2", "map size factor added to the far clip distance"};
// Must stay above zero, since a perspective projection divides by depth. Depth precision depends
// far more on this value than on the far distance: halving it costs about half of the precision at
// long range.
Cvar r_nearclip = {0, "r_nearclip", "1", "near clip distance"};
// The debug views from here on have flags of 0 instead of CVAR_SAVE, in contrast to the quality
// settings above.
Cvar r_showbboxes = {0, "r_showbboxes", "0", "shows entity boxes (for a local server)"};
Cvar r_showsurfaces = {0, "r_showsurfaces", "0",
                       "1 shows surfaces in debug colours, 2 in their average texture colour"};
// The number is both switch and strength: 0 draws nothing, and a larger value gives brighter
// lines. r_shownormals works alike, with a length in place of a brightness.
Cvar r_showtris = {0, "r_showtris", "0", "shows triangle outlines at this brightness"};
Cvar r_shownormals = {0, "r_shownormals", "0", "shows vertex normals at this length"};
Cvar r_showlighting = {0, "r_showlighting", "0", "shows the areas lit by each light"};
Cvar r_showshadowvolumes = {0, "r_showshadowvolumes", "0", "shows shadow volumes"};
Cvar r_showcollisionbrushes = {0, "r_showcollisionbrushes", "0",
                               "1 draws collision brushes over the scene, 2 only them"};
// A negative polygon offset factor pulls a surface towards the viewer in proportion to its depth
// slope, so the brushes win against the map faces they coincide with.
Cvar r_showcollisionbrushes_polygonfactor = {0, "r_showcollisionbrushes_polygonfactor", "-1",
                                                    "polygon offset factor of shown collision brushes"};
// Units are a constant shift, independent of slope. At 0, a brush face parallel to the screen has
// no slope either and gets no shift at all, so this is the setting to lower if such faces flicker.
Cvar r_showcollisionbrushes_polygonoffset = {0, "r_showcollisionbrushes_polygonoffset", "0",
                                                    "polygon offset units of shown collision brushes"};
Cvar r_showdisabledepthtest = {0, "r_showdisabledepthtest", "0", "debug outlines ignore depth"};
Cvar r_drawportals = {0, "r_drawportals", "0", "shows the map portals"};
Cvar r_drawentities = {0, "r_drawentities", "1", "draws entities (0 leaves only the world)"};
// The four settings after this one tune the test: how many lines are traced, at how large a box,
// and how long a past success counts.
Cvar r_cullentities_trace = {0, "r_cullentities_trace", "1", "hides entities that no line of sight reaches"};
// Counted on top of the line to the centre, so the default 2 means three lines for a network
// entity. More lines find partly hidden entities sooner, at the price of more traces.
Cvar r_cullentities_trace_samples = {0, "r_cullentities_trace_samples", "2",
                                     "random sample lines per network entity besides the centre"};
// The sign carries meaning here: -1 turns culling off for temporary entities and is not a count,
// so code must test for a negative value before looping over samples.
Cvar r_cullentities_trace_tempentitysamples = {0, "r_cullentities_trace_tempentitysamples", "-1",
                                               "sample lines per temporary entity, negative never culls them"};
Cvar r_cullentities_trace_enlarge = {0, "r_cullentities_trace_enlarge", "0",
                                     "grows the box the sample lines aim at, as a factor of its size"};
// Random samples can miss a partly covered entity for a few frames. The delay bridges those
// misses, so the entity does not flicker; a value near 0 brings the flicker back.
Cvar r_cullentities_trace_delay = {0, "r_cullentities_trace_delay", "1",
                                   "seconds an entity stays visible after it was last seen"};
Cvar r_drawviewmodel = {0, "r_drawviewmodel", "1", "draws the weapon"};
Cvar r_drawexteriormodel = {0, "r_drawexteriormodel", "1", "draws the player model in chase view and reflections"};
Cvar r_speeds = {0, "r_speeds", "0", "displays rendering statistics and per-subsystem timings"};
// R_Main_Init sets this to 0 for GAME_ULVENNA and GAME_DUSKMERE, so the default of 1 given here
// holds for the other games only.
Cvar r_fullbrights = {CVAR_SAVE, "r_fullbrights", "1",
                      "enables glowing pixels in morvo textures (changes need r_restart to take effect)"};
Cvar r_wateralpha = {CVAR_SAVE, "r_wateralpha", "1", "opacity of water surfaces"};
Cvar r_dynamic = {CVAR_SAVE, "r_dynamic", "1", "dynamic lights at all"};
Cvar r_fullbright = {0, "r_fullbright", "0", "makes map very bright and renders faster"};
Cvar r_shadows = {CVAR_SAVE, "r_shadows", "0", "model shadows: 1 simple, 2 with shadow maps"};
Cvar r_shadows_darken = {CVAR_SAVE, "r_shadows_darken", "0.5", "how dark model shadows are"};
Cvar r_shadows_drawafterrtlighting = {CVAR_SAVE, "r_shadows_drawafterrtlighting", "0",
                                      "draws model shadows after the real-time lights"};
Cvar r_shadows_castfrombmodels = {CVAR_SAVE, "r_shadows_castfrombmodels", "0",
                                  "map submodels cast model shadows"};
Cvar r_shadows_throwdistance = {CVAR_SAVE, "r_shadows_throwdistance", "500", "how far model shadows reach"};
// A vector setting keeps its components in one string, separated by spaces. The default has only a
// negative z, which throws shadows straight down where z points up.
Cvar r_shadows_throwdirection = {CVAR_SAVE, "r_shadows_throwdirection", "0 0 -1",
                                 "direction model shadows are thrown in"};
Cvar r_shadows_focus = {CVAR_SAVE, "r_shadows_focus", "0 0 0", "offset of the model shadow focus"};
Cvar r_shadows_shadowmapscale = {CVAR_SAVE, "r_shadows_shadowmapscale", "1",
                                 "resolution scale of model shadow maps"};
Cvar r_m1bsp_skymasking = {0, "r_m1bsp_skymasking", "1", "sky surfaces of first-generation maps mask the sky"};
Cvar r_polygonoffset_submodel_factor = {0, "r_polygonoffset_submodel_factor", "0",
                                        "polygon offset factor of map submodels"};
// Together with the decal settings this keeps coplanar surfaces apart. Positive units push
// submodels back by 14 and negative ones pull decals forward by 14, so a decal lies 28 units in
// front of a submodel in the same plane. Changing one sign alone can bring the flicker back.
Cvar r_polygonoffset_submodel_offset = {0, "r_polygonoffset_submodel_offset", "14",
                                        "polygon offset units of map submodels"};
// With a factor of 0 the slope adds nothing, so decals are shifted by the constant units alone, at
// whatever angle they are seen.
Cvar r_polygonoffset_decals_factor = {0, "r_polygonoffset_decals_factor", "0", "polygon offset factor of decals"};
Cvar r_polygonoffset_decals_offset = {0, "r_polygonoffset_decals_offset", "-14", "polygon offset units of decals"};
// Squaring the exponent thins the fog nearby and thickens it far away. Where density times
// distance is 0.5, plain exponential fog leaves about 61% of the surface colour and the squared
// form 78%; at 2 they leave about 14% and 2%.
Cvar r_fog_exp2 = {0, "r_fog_exp2", "0", "exponential squared fog"};
Cvar r_drawfog = {CVAR_SAVE, "r_drawfog", "1", "draws fog"};
// A transparent surface that writes depth hides whatever is drawn behind it later, so turning this
// on makes the result depend more on drawing order.
Cvar r_transparentdepthmasking = {CVAR_SAVE, "r_transparentdepthmasking", "0",
                                         "transparent surfaces write depth"};
// Loading and saving are separate switches, so cache files can be written without being read, or
// read without being refreshed.
Cvar r_texture_dds_load = {CVAR_SAVE, "r_texture_dds_load", "0", "loads compressed textures from dds cache files"};
Cvar r_texture_dds_save = {CVAR_SAVE, "r_texture_dds_save", "0", "saves compressed textures to dds cache files"};
// Light adds up correctly only in linear values. A stored sRGB value of 0.5 is about 0.21 in
// linear terms, so converting darkens the middle tones, and the lighting may need adjusting along
// with it.
Cvar r_texture_convertsRGB_2d = {0, "r_texture_convertsRGB_2d", "0",
                                 "load textures as sRGB and convert to linear for proper shading"};
Cvar r_texture_convertsRGB_skin = {0, "r_texture_convertsRGB_skin", "0",
                                   "loads skins as sRGB and converts them to linear"};
// Static, unlike the 2d and skin variants: code in other files cannot name this object and has to
// go through its console name or a pointer. The skybox and particles variants are the same.
static Cvar r_texture_convertsRGB_cubemap = {0, "r_texture_convertsRGB_cubemap", "0",
                                             "loads cube maps as sRGB and converts them to linear"};
static Cvar r_texture_convertsRGB_skybox = {0, "r_texture_convertsRGB_skybox", "0",
                                            "loads sky boxes as sRGB and converts them to linear"};
static Cvar r_texture_convertsRGB_particles = {0, "r_texture_convertsRGB_particles", "0",
                                               "loads the particle font as sRGB and converts it to linear"};
Cvar r_textureunits = {0, "r_textureunits", "32", "texture units the renderer uses"};
// The read-only flag marks a setting that reports a state instead of taking a choice; r_glsl below
// works the same way.
Cvar gl_combine = {CVAR_READONLY, "gl_combine", "1", "texture combine in use (read only)"};
Cvar r_glsl = {CVAR_READONLY, "r_glsl", "0", "shaders in use (read only)"};
Cvar r_glsl_deluxemapping = {CVAR_SAVE, "r_glsl_deluxemapping", "0", "uses light direction maps"};
Cvar r_glsl_offsetmapping = {CVAR_SAVE, "r_glsl_offsetmapping", "0", "offset mapping of bumpy surfaces"};
Cvar r_glsl_offsetmapping_reliefmapping = {CVAR_SAVE, "r_glsl_offsetmapping_reliefmapping", "0",
                                                  "relief mapping instead of plain offset mapping"};
Cvar r_glsl_offsetmapping_scale = {CVAR_SAVE, "r_glsl_offsetmapping_scale", "0.04", "depth of offset mapping"};
Cvar r_glsl_postprocess = {CVAR_SAVE, "r_glsl_postprocess", "0", "runs the user post-process shader"};
// Four numbers in one string, like the three settings after it, which gives a user shader sixteen
// free values in total.
Cvar r_glsl_postprocess_uservec1 = {CVAR_SAVE, "r_glsl_postprocess_uservec1", "0 0 0 0",
                                    "first value of the post-process shader"};
Cvar r_glsl_postprocess_uservec2 = {CVAR_SAVE, "r_glsl_postprocess_uservec2", "0 0 0 0",
                                    "second value of the post-process shader"};
Cvar r_glsl_postprocess_uservec3 = {CVAR_SAVE, "r_glsl_postprocess_uservec3", "0 0 0 0",
                                    "third value of the post-process shader"};
Cvar r_glsl_postprocess_uservec4 = {CVAR_SAVE, "r_glsl_postprocess_uservec4", "0 0 0 0",
                                    "fourth value of the post-process shader"};
Cvar r_water = {CVAR_SAVE, "r_water", "0", "reflection and refraction views for water"};
Cvar r_water_resolutionmultiplier = {CVAR_SAVE, "r_water_resolutionmultiplier", "0.5",
                                     "size of the water views as a fraction of the screen"};
Cvar r_water_clippingplanebias = {CVAR_SAVE, "r_water_clippingplanebias", "1",
                                  "moves the water clip plane away from the eye"};
Cvar r_water_refractdistort = {CVAR_SAVE, "r_water_refractdistort", "0.01",
                                      "how much water distorts refraction"};
Cvar r_water_reflectdistort = {CVAR_SAVE, "r_water_reflectdistort", "0.01",
                                      "how much water distorts reflection"};
static Cvar r_lerpsprites = {CVAR_SAVE, "r_lerpsprites", "0", "smooths sprite frame changes"};
static Cvar r_lerpmodels = {CVAR_SAVE, "r_lerpmodels", "1", "smooths model frame changes"};
Cvar r_lerplightstyles = {CVAR_SAVE, "r_lerplightstyles", "0", "enable animation smoothing on flickering lights"};
Cvar r_waterscroll = {CVAR_SAVE, "r_waterscroll", "1", "how much water surfaces ripple"};
Cvar r_bloom = {CVAR_SAVE, "r_bloom", "0", "glow around bright areas"};
Cvar r_bloom_colorscale = {CVAR_SAVE, "r_bloom_colorscale", "1", "brightness of the glow"};
Cvar r_bloom_brighten = {CVAR_SAVE, "r_bloom_brighten", "2", "how much the glow brightens"};
Cvar r_bloom_blur = {CVAR_SAVE, "r_bloom_blur", "4", "spread of the glow in pixels"};
Cvar r_bloom_resolution = {CVAR_SAVE, "r_bloom_resolution", "320", "resolution of the glow texture"};
Cvar r_bloom_colorexponent = {CVAR_SAVE, "r_bloom_colorexponent", "1",
                              "how much the glow favours the brightest areas"};
Cvar r_bloom_colorsubtract = {CVAR_SAVE, "r_bloom_colorsubtract", "0.125", "brightness the glow starts at"};
// The levels add up here too: 2 covers the scene as 1 does, and the water views besides.
Cvar r_hdr = {CVAR_SAVE, "r_hdr", "0", "high dynamic range rendering: 1 the scene, 2 also water views"};
Cvar r_hdr_scenebrightness = {CVAR_SAVE, "r_hdr_scenebrightness", "1", "global scene brightness"};
Cvar r_hdr_glowintensity = {CVAR_SAVE, "r_hdr_glowintensity", "1", "brightness of glowing pixels"};
Cvar r_hdr_range = {CVAR_SAVE, "r_hdr_range", "4", "brightness range of high dynamic range rendering"};
// The cross product of two triangle edges has a length of twice the area, so summing it
// unnormalised gives this weighting. A face of area 4 then pulls a shared normal four times as
// hard as one of area 1.
Cvar r_smoothnormals_areaweighting = {0, "r_smoothnormals_areaweighting", "1",
                                      "weights vertex normals by triangle area"};
Cvar developer_texturelogging = {
    0, "developer_texturelogging", "0",
    "produces a textures.log file containing names of skins and map textures the engine tried to load"};
Cvar gl_lightmaps = {0, "gl_lightmaps", "0", "draws only the lightmaps"};
Cvar r_test = {0, "r_test", "0", "internal test switch"};
Cvar r_batchmode = {0, "r_batchmode", "1", "draws surfaces in batches"};
Cvar r_glsl_saturation = {CVAR_SAVE, "r_glsl_saturation", "1", "colour saturation of the post-process shader"};
// This static group of sprite settings has its own registration loop at the end of R_Main_Init,
// after the module itself.
static Cvar r_track_sprites = {CVAR_SAVE, "r_track_sprites", "1", "sprites of some games follow the view"};
static Cvar r_track_sprites_flags = {CVAR_SAVE, "r_track_sprites_flags", "1", "which sprites follow the view"};
static Cvar r_track_sprites_scalew = {CVAR_SAVE, "r_track_sprites_scalew", "1", "width scale of following sprites"};
static Cvar r_track_sprites_scaleh = {CVAR_SAVE, "r_track_sprites_scaleh", "1", "height scale of following sprites"};
static Cvar r_overheadsprites_perspective = {CVAR_SAVE, "r_overheadsprites_perspective", "0.15",
                                             "perspective of overhead sprites"};
static Cvar r_overheadsprites_pushback = {CVAR_SAVE, "r_overheadsprites_pushback", "16",
                                          "how far overhead sprites are pushed back"};
// R_Main_Init registers this group, down to gl_skyclip, for GAME_ULVENNA only. In other games the
// objects still exist and link, but are not registered there, so code that reads them should check
// the game mode first.
Cvar gl_fogenable = {0, "gl_fogenable", "0", "fog of this game's maps"};
Cvar gl_fogdensity = {0, "gl_fogdensity", "0.25", "density of the fog"};
Cvar gl_fogred = {0, "gl_fogred", "0.3", "red of the fog"};
Cvar gl_foggreen = {0, "gl_foggreen", "0.3", "green of the fog"};
Cvar gl_fogblue = {0, "gl_fogblue", "0.3", "blue of the fog"};
static Cvar gl_fogstart = {0, "gl_fogstart", "0", "fog start distance"};
static Cvar gl_fogend = {0, "gl_fogend", "0", "fog end distance"};
Cvar gl_skyclip = {0, "gl_skyclip", "4608", "sky clip distance of fogged maps"};

// Needs game_mode to be settled before the call, because both the fog settings and the glow
// default depend on it.
static void R_Main_Init() {
  // Comes first, so the pool exists before the module's hooks are registered below.
  r_main_mempool = MEM_ALLOCPOOL("Renderer", 0, nullptr);
  if (game_mode == GAME_ULVENNA)
    for (Cvar* variable :
         {&gl_fogenable, &gl_fogdensity, &gl_fogred, &gl_foggreen, &gl_fogblue, &gl_fogstart, &gl_fogend, &gl_skyclip})
      Cvar_RegisterVariable(variable);
  for (Cvar* variable : {&r_motionblur,
                         &r_motionblur_maxblur,
                         &r_motionblur_bmin,
                         &r_motionblur_vmin,
                         &r_motionblur_vmax,
                         &r_motionblur_vcoeff,
                         &r_motionblur_randomize,
                         &r_damageblur,
                         &r_equalize_entities_fullbright,
                         &r_equalize_entities_minambient,
                         &r_equalize_entities_by,
                         &r_equalize_entities_to,
                         &r_depthfirst,
                         &r_useinfinitefarclip,
                         &r_farclip_base,
                         &r_farclip_world,
                         &r_nearclip,
                         &r_showbboxes,
                         &r_showsurfaces,
                         &r_showtris,
                         &r_shownormals,
                         &r_showlighting,
                         &r_showshadowvolumes,
                         &r_showcollisionbrushes,
                         &r_showcollisionbrushes_polygonfactor,
                         &r_showcollisionbrushes_polygonoffset,
                         &r_showdisabledepthtest,
                         &r_drawportals,
                         &r_drawentities,
                         &r_cullentities_trace,
                         &r_cullentities_trace_samples,
                         &r_cullentities_trace_tempentitysamples,
                         &r_cullentities_trace_enlarge,
                         &r_cullentities_trace_delay,
                         &r_drawviewmodel,
                         &r_drawexteriormodel,
                         &r_speeds,
                         &r_fullbrights,
                         &r_wateralpha,
                         &r_dynamic,
                         &r_fullbright,
                         &r_shadows,
                         &r_shadows_darken,
                         &r_shadows_drawafterrtlighting,
                         &r_shadows_castfrombmodels,
                         &r_shadows_throwdistance,
                         &r_shadows_throwdirection,
                         &r_shadows_focus,
                         &r_shadows_shadowmapscale,
                         &r_m1bsp_skymasking,
                         &r_polygonoffset_submodel_factor,
                         &r_polygonoffset_submodel_offset,
                         &r_polygonoffset_decals_factor,
                         &r_polygonoffset_decals_offset,
                         &r_fog_exp2,
                         &r_drawfog,
                         &r_transparentdepthmasking,
                         &r_texture_dds_load,
                         &r_texture_dds_save,
                         &r_texture_convertsRGB_2d,
                         &r_texture_convertsRGB_skin,
                         &r_texture_convertsRGB_cubemap,
                         &r_texture_convertsRGB_skybox,
                         &r_texture_convertsRGB_particles,
                         &r_textureunits,
                         &gl_combine,
                         &r_glsl,
                         &r_glsl_deluxemapping,
                         &r_glsl_offsetmapping,
                         &r_glsl_offsetmapping_reliefmapping,
                         &r_glsl_offsetmapping_scale,
                         &r_glsl_postprocess,
                         &r_glsl_postprocess_uservec1,
                         &r_glsl_postprocess_uservec2,
                         &r_glsl_postprocess_uservec3,
                         &r_glsl_postprocess_uservec4,
                         &r_water,
                         &r_water_resolutionmultiplier,
                         &r_water_clippingplanebias,
                         &r_water_refractdistort,
                         &r_water_reflectdistort,
                         &r_lerpsprites,
                         &r_lerpmodels,
                         &r_lerplightstyles,
                         &r_waterscroll,
                         &r_bloom,
                         &r_bloom_colorscale,
                         &r_bloom_brighten,
                         &r_bloom_blur,
                         &r_bloom_resolution,
                         &r_bloom_colorexponent,
                         &r_bloom_colorsubtract,
                         &r_hdr,
                         &r_hdr_scenebrightness,
                         &r_hdr_glowintensity,
                         &r_hdr_range,
                         &r_smoothnormals_areaweighting,
                         &developer_texturelogging,
                         &gl_lightmaps,
                         &r_test,
                         &r_batchmode,
                         &r_glsl_saturation,
                         &r_framedatasize})
    Cvar_RegisterVariable(variable);
  // Sets the value by name, so it has to follow the loop that registers r_fullbrights. It also
  // precedes the module's registration, so the start hook is not registered with the old value in
  // place.
  if (game_mode == GAME_ULVENNA || game_mode == GAME_DUSKMERE) Cvar_SetFloat("r_fullbrights", 0);
  // Hands over three hooks for start, shutdown and map change. Nothing in this function calls them
  // directly; whatever needs a live graphics context belongs in them, not here.
  R_RegisterModule("GL_Main", R_Main_Start, R_Main_Shutdown, R_Main_NewMap);
  for (Cvar* variable : {&r_track_sprites, &r_track_sprites_flags, &r_track_sprites_scalew, &r_track_sprites_scaleh,
                         &r_overheadsprites_perspective, &r_overheadsprites_pushback})
    Cvar_RegisterVariable(variable);
}

// Module hooks run in registration order: the back-end and the texture
// manager start before the main module, and models after every renderer
// module.
void R_InitModules() {
  // A function pointer lets the core ask for texture statistics without depending on the
  // renderer's code. It is set before any module is registered.
  core_asks_render.print_texture_stats = R_PrintTextureStats;
  GL_Backend_Init();
  R_Textures_Register();
  R_Skin_Register();
  // The three calls above run before the main settings are registered, so set-up code in them must
  // not count on finding those settings by name.
  R_Main_Init();
  R_SurfTexture_Register();
  R_Shader_Init();
  Font_Register();
  Draw_Init();
  R_Shadow_Register();
  R_Sky_Register();
  R_Surf_Init();
  Sbar_Register();
  CL_RegisterParticleRenderModule();
  R_Explosions_Register();
  R_LightningBeams_Register();
  // A new renderer module belongs above this line. Placed below it, its hooks would run after
  // those of the models, and models could no longer count on it being started.
  Mod_RegisterRenderModule();
}
