// The current texture state of a model texture for the entity in the
// surface state: skin, animation frame, skin frame, material flags,
// textures of every role, texture matrices, specular values and the
// fixed-function layer list. Cached per texture frame and entity: every
// pass of a view resolves the same textures again for free.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "csprogs/csprogs.h"
#include "host/host.h"
#include "fs/fs.h"
#include "host/image.h"
#include "host/palette.h"
#include "model/model.h"
#include "net/protocol.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/r_textures.h"
#include "render/render_local.h"

// Turns a model texture and the entity held in rsurface into one filled-in ModelTexture record.
// R_ResolveSurfaceTexture runs the steps: skin, animation frame, skin frame, flags and alpha,
// texture matrices, palette textures, texture roles, layers. The steps hand results on through
// fields of the chosen record, so their order matters: the layer list, for example, copies the
// alpha, matrix and textures that earlier steps stored there. Player skins sit in a separate cache
// indexed by client slot, whose entries are reloaded when the scoreboard names another skin.
enum : int { PLAYERSKIN_WIDTH = 296, PLAYERSKIN_HEIGHT = 194 };
// Compared with squared lengths, so the limit on the colour itself is 2^-10: a lone component of
// 1/1024 squares to exactly 2^-20 and still counts as visible, anything smaller as black.
constexpr float COLOR_EPSILON = 1.0f / 1048576.0f;  // 2^-20: a colour this dim counts as black
// The flags that R_ResolveFlags strips together when the view cannot show water effects.
enum : uint32_t { WATER_FLAGS = MF_WATERSHADER | MF_REFRACTION | MF_REFLECTION | MF_CAMERA };

// The player skin cache: one entry per client slot.
static PlayerSkinEntry* r_playerskins;
// The client count the cache was allocated for; a difference from cl.maxclients makes
// R_PlayerSkinEntry start over.
static int r_playerskins_count;

void R_SurfTexture_Register() {
  for (Cvar* v : {&r_shadow_gloss, &r_shadow_glossintensity, &r_shadow_glossexponent, &r_shadow_gloss2intensity,
                  &r_shadow_gloss2exponent})
    Cvar_RegisterVariable(v);
}

// Drops only the entries, not the skin frames they point to. The next player drawn allocates the
// array again through R_PlayerSkinEntry.
void R_PlayerSkins_Free() {
  if (r_playerskins) MEM_FREE(r_playerskins);
  r_playerskins = nullptr;
  r_playerskins_count = 0;
}

// Returns the slot's entry, creating the array on first use. A changed client count discards the
// old entries, so pointers from earlier calls must not be kept. The slot must not be negative,
// which the caller checks; null comes back for a slot past the end or when there is no array.
static PlayerSkinEntry* R_PlayerSkinEntry(int slot) {
  if (r_playerskins && r_playerskins_count != cl.maxclients) R_PlayerSkins_Free();
  if (!r_playerskins && cl.maxclients > 0) {
    r_playerskins = static_cast<PlayerSkinEntry*>(
        MEM_ALLOC(r_main_mempool, sizeof(PlayerSkinEntry) * static_cast<size_t>(cl.maxclients)));
    r_playerskins_count = r_playerskins ? cl.maxclients : 0;
  }
  return slot < r_playerskins_count ? &r_playerskins[slot] : nullptr;
}

// Tries the ordinary skin lookup first, then falls back to reading the PCX as palette indices,
// which keeps the pants and shirt colour ranges separable for R_BuildPaletteSkin.
void R_LoadPlayerSkin(PlayerSkinEntry* entry, const char* skinname) {
  // The name is stored before loading, so a skin that fails to load still matches on the next
  // frame and is not searched for again and again.
  Text_Snprintf(entry->name, sizeof(entry->name), "%s", skinname);
  entry->skinframe = nullptr;
  char path[128];
  Text_Snprintf(path, sizeof(path), "skins/%s.pcx", skinname);
  uint32_t flags = TEXFLAG_PICMIP | TEXFLAG_COMPRESS | (r_mipskins.integer ? TEXFLAG_MIPMAP : 0u);
  if (developer_loading.integer) Con_PrintFormat("loading %s\n", path);
  SkinFrame* found = R_Skin_Find(path, flags, 0, 0, 0, false);
  if (found && found->base) {
    entry->skinframe = found;
    return;
  }
  int64_t size = 0;
  unsigned char* data = FS_LoadFile(path, Mem_TemporaryPool, true, &size);
  if (!data) return;
  static unsigned char pixels[PLAYERSKIN_WIDTH * PLAYERSKIN_HEIGHT];
  // A picture that cannot be decoded leaves skinframe null, and R_SelectSkinFrames then draws the
  // model's own frame. The file data is released either way.
  if (Image_LoadPCXIndexed(data, static_cast<size_t>(size), pixels, PLAYERSKIN_WIDTH, PLAYERSKIN_HEIGHT))
    entry->skinframe =
        R_Skin_LoadPalette8(path, flags, true, r_fullbrights.integer != 0, pixels, PLAYERSKIN_WIDTH, PLAYERSKIN_HEIGHT);
  MEM_FREE(data);
}

// A non-negative frame index of a time-driven list; counts below 2 give 0.
static int R_CycleIndex(double time, float rate, int count) {
  if (count < 2) return 0;
  // Rounding down before the modulo keeps steps even across time zero. Time 1.3 at rate 5 gives 6,
  // and with 4 frames index 2; time -0.3 gives -2, whose remainder -2 is lifted to 2 below.
  double frames = std::floor(time * rate);
  // Written as a negated range test so that NaN also lands on frame 0; converting a value outside
  // the int range would be undefined.
  if (!(frames >= -2147483648.0 && frames < 2147483648.0)) return 0;
  int k = static_cast<int>(frames) % count;
  return k < 0 ? k + count : k;
}

// The skin, through the model's skin groups. The mapped frame is
// clamped to the texture sets the model really has, whatever the groups say.
static ModelTexture* R_SelectSkin(ModelTexture* t, const Model* m, double time) {
  // The texture array holds one block of textures_per_skin entries for each skin, so picking a
  // skin means moving by whole blocks from the same position in block 0.
  if (!m || !m->textures || m->textures_per_skin <= 0) return t;
  // The unsigned conversion turns a negative skin number into a huge one, so the single comparison
  // below sends both bad directions to skin 0.
  uint32_t s = static_cast<uint32_t>(rsurface.entity_skin);
  if (s >= static_cast<uint32_t>(m->skin_count)) s = 0;
  const AnimScene* groups = m->skin_scenes && m->skin_count > 0 ? &m->skin_scenes[s] : nullptr;
  if (groups) {
    const AnimScene& g = *groups;
    if (g.framecount < 2) {
      s = static_cast<uint32_t>(g.firstframe);
    } else {
      double frames = g.framerate * time;
      uint32_t k = frames >= 0 && frames < 4294967296.0 ? static_cast<uint32_t>(frames) : 0u;
      // A group maps the entity's skin to a run of texture sets. With firstframe 4, framecount 3
      // and framerate 10, time 0.75 gives step 7, 7 % 3 = 1, and so set 5.
      s = static_cast<uint32_t>(g.firstframe) + k % static_cast<uint32_t>(g.framecount);
    }
  }
  if (s == 0) return t;
  ptrdiff_t index = t - m->textures;
  int64_t sets = m->texture_count / m->textures_per_skin;
  // The offset is valid only from a texture of the first block; a texture from a later block or
  // outside the array is returned unchanged.
  if (index < 0 || index >= m->textures_per_skin || sets <= 0) return t;
  if (s >= static_cast<uint64_t>(sets)) s = static_cast<uint32_t>(sets - 1);
  // With 3 textures a skin, texture 1 under skin 2 becomes element 1 + 2 * 3 = 7.
  return t + static_cast<ptrdiff_t>(s) * m->textures_per_skin;
}

// Steps through the frames at 5 a second. The second list is used only when the entity asks for
// alternate textures and that list has frames; an empty list or a null frame leaves the texture as
// it is.
static ModelTexture* R_SelectAnimation(ModelTexture* t, double time) {
  if (!t->animated) return t;
  int list = rsurface.alternate_textures && t->anim_total[1] ? 1 : 0;
  int total = t->anim_total[list];
  if (total <= 0) return t;
  if (total > MODELTEXTURE_MAX_ANIMFRAMES) total = MODELTEXTURE_MAX_ANIMFRAMES;
  ModelTexture* frame = t->anim_frames[list][R_CycleIndex(time, 5, total)];
  return frame ? frame : t;
}

// Frame lists longer than their arrays (a broken loader) cycle through what fits.
static int R_FrameCount(int count) { return count < MODELTEXTURE_MAX_FRAMES ? count : MODELTEXTURE_MAX_FRAMES; }

static void R_SelectSkinFrames(ModelTexture* t) {
  // Skin frames count from the entity's shader time, unlike the skin groups and texture
  // animations, which follow scene time directly.
  const double age = r_view.scene.time - rsurface.shader_time;
  const int k = R_CycleIndex(age, t->skinframerate, R_FrameCount(t->skinframe_count));
  const int slot = rsurface.player_skin_slot;
  PlayerSkinEntry* entry = slot >= 0 && cl.scoreboard ? R_PlayerSkinEntry(slot) : nullptr;
  if (entry) {
    const char* wanted = cl.scoreboard[slot].skin;
    // Comparing names on each resolve is how a player's skin change in mid-game is noticed; only a
    // different name costs a load.
    if (strncmp(entry->name, wanted, sizeof(entry->name)) != 0) R_LoadPlayerSkin(entry, wanted);
    t->currentskinframe = entry->skinframe;
    // A player whose skin did not load falls back to the model's own skin frame.
    if (!entry->skinframe && t->skinframe_count > 0) t->currentskinframe = t->skinframes[k];
  } else if (t->skinframe_count > 1) {
    t->currentskinframe = t->skinframes[k];
  }
  if (t->backgroundskinframe_count > 1)
    t->backgroundcurrentskinframe = t->backgroundskinframes[R_CycleIndex(age, t->backgroundskinframerate,
                                                                         R_FrameCount(t->backgroundskinframe_count))];
}

static float R_LengthSquared(const float v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

static uint32_t R_ResolveFlags(ModelTexture* t, const Model* m) {
  uint32_t flags = t->basematerialflags;
  float alpha = rsurface.color_mod[3];
  // Maps compiled without see-through water have no visibility data for what lies beyond the
  // surface, so r_wateralpha counts only where the model supports it or r_novis turns visibility
  // culling off.
  if ((flags & MF_WATERALPHA) && ((m && m->water_alpha_supported) || r_novis.integer)) alpha *= r_wateralpha.value;
  if (!r_water_state.enabled || r_view.view.overlay)
    flags &= ~WATER_FLAGS;
  else if (flags & MF_WATERSHADER)
    alpha *= t->wateralpha;
  const int32_t ef = rsurface.entity_flags;
  if (!(ef & RENDER_LIGHT)) {
    // Entities without RENDER_LIGHT take no lighting at all. Lit ones without lightmap coordinates
    // use the model light instead, unless the material is already fullbright.
    flags |= MF_FULLBRIGHT;
  } else if (!rsurface.model_lightmap_texcoords.array && !(flags & MF_FULLBRIGHT)) {
    flags |= MF_MODELLIGHT;
    // The limit is on the squared length, so the directional part is dropped when the diffuse
    // colour is shorter than 1/16: (0.05, 0, 0) gives 0.0025, below 0.0039.
    if (R_LengthSquared(rsurface.light_diffuse) >= 1.0f / 256.0f) flags |= MF_MODELLIGHT_DIRECTIONAL;
  }
  // Additive drawing takes precedence over alpha, so an additive entity with alpha 0.5 does not
  // gain MF_ALPHA here; its alpha still scales the added colour.
  if (ef & RENDER_ADDITIVE)
    flags |= MF_ADD | MF_BLENDED | MF_NOSHADOW;
  else if (alpha < 1)
    flags |= MF_ALPHA | MF_BLENDED | MF_NOSHADOW;
  if (ef & RENDER_DOUBLESIDED) flags |= MF_NOCULLFACE | MF_NOSHADOW;
  if ((ef & RENDER_NODEPTHTEST) || (ef & RENDER_VIEWMODEL)) flags |= MF_SHORTDEPTHRANGE;
  if (t->backgroundskinframe_count) flags |= MF_VERTEXTEXTUREBLEND;
  // Afterwards MF_BLENDED and these three water flags never occur together: a blended surface with
  // one of them becomes unblended, and an unblended surface loses them. This has to follow the
  // additive and alpha tests, since those can set MF_BLENDED.
  if (flags & MF_BLENDED) {
    if (flags & (MF_WATERSHADER | MF_REFRACTION | MF_CAMERA)) flags &= ~MF_BLENDED;
  } else {
    flags &= ~(MF_WATERSHADER | MF_REFRACTION | MF_CAMERA);
  }
  // Only surfaces made transparent by the entity or its alpha qualify, not materials that are
  // blended by themselves.
  if ((flags & MF_BLENDED) && !(flags & MF_NODEPTHTEST) && r_transparentdepthmasking.integer &&
      !(t->basematerialflags & MF_BLENDED))
    flags |= MF_TRANSPARENTDEPTH;
  // Kept in the record because R_AddLayer and R_BuildLayers read the alpha from there.
  t->currentalpha = alpha;
  return flags;
}

void R_ApplyTexCoordMod(Matrix4* texmatrix, const M3TcMod* mod, uint32_t materialflags) {
  const double time = r_view.scene.time;
  const float* p = mod->params;
  Matrix4 step;
  switch (mod->kind) {
    case 2:  // rotate about the texture's centre
      // Moving the centre to the origin, rotating and moving back leaves (0.5, 0.5) fixed.
      Matrix4_CreateTranslate(&step, 0.5, 0.5, 0);
      Matrix4_ConcatRotate(&step, p[0] * time, 0, 0, 1);
      Matrix4_ConcatTranslate(&step, -0.5, -0.5, 0);
      break;
    case 3:  // scale
      Matrix4_CreateScale3(&step, p[0], p[1], 1);
      break;
    case 4:  // scroll
      Matrix4_CreateTranslate(&step, p[0] * time, p[1] * time, 0);
      break;
    case 5: {  // stretch about the centre
      double f = 1.0 / RSurf_WaveValue(mod->wavefunc, mod->waveparams, time);
      // The offset keeps the centre in place while coordinates shrink by the inverse wave. A wave
      // value of 2 gives f = 0.5 and offset 0.25, so 0..1 maps to 0.25..0.75 and the image looks
      // twice as large.
      Matrix4_CreateFromOriginAnglesScale(&step, (1 - f) * 0.5, (1 - f) * 0.5, 0, 0, 0, 0, f);
      break;
    }
    case 6: {  // transform
      Matrix4_CreateIdentity(&step);
      // The result is s' = p0 * s + p2 * t + p4 and t' = p1 * s + p3 * t + p5, so the parameters
      // fill the 2 by 2 part column by column.
      step.m[0][0] = p[0], step.m[0][1] = p[2], step.m[0][3] = p[4];
      step.m[1][0] = p[1], step.m[1][1] = p[3], step.m[1][3] = p[5];
      break;
    }
    case 8: {  // page: a w by h grid of frames, p[2] seconds each
      int w = static_cast<int>(p[0]), h = static_cast<int>(p[1]);
      // Pack data can hold anything: a grid without frames or time shows frame 0.
      if (w < 1 || h < 1 || !(p[2] > 0)) {
        Matrix4_CreateIdentity(&step);
        break;
      }
      // One cycle shows the whole grid. With w 4, h 2 and 0.5 seconds a frame it lasts 4 seconds;
      // time 7 gives 1.75, fraction 0.75 and frame 6, which is column 2 of row 1, an offset of
      // (0.5, 0.5).
      double cycle = time / (static_cast<double>(w) * p[2] * h);
      double fraction = cycle - std::floor(cycle);
      int i = static_cast<int>(std::floor(fraction * w * h));
      if (i >= w * h || i < 0) i = 0;
      Matrix4_CreateTranslate(&step, (i % w) / p[0], (i / w) / p[1], 0);
      break;
    }
    case 1:  // entitytranslate
    case 7:  // turb (per vertex, in the batch)
      Matrix4_CreateIdentity(&step);
      break;
    default:
      if (materialflags & MF_WATERSCROLL)
        step = r_waterscrollmatrix;
      else
        Matrix4_CreateIdentity(&step);
      break;
  }
  Matrix4 result;
  // Multiplying the step from the left makes coordinates pass through the modifiers in list order.
  // The separate result keeps the matrix from being input and output at once.
  Matrix4_Concat(&result, &step, texmatrix);
  *texmatrix = result;
}

static void R_ApplyTexCoordMods(Matrix4* matrix, const M3TcMod* mods, uint32_t flags) {
  // A modifier of kind 0 ends the list early.
  for (int i = 0; i < M3SHADER_MAX_TCMODS && mods[i].kind; i++) R_ApplyTexCoordMod(matrix, &mods[i], flags);
}

// The GPU textures of an 8-bit palette skin, made on first use in
// the form the draw needs.
static void R_BuildPaletteSkin(SkinFrame* frame, bool colormapping) {
  // The index pixels are released once both forms exist, so a null pointer here means nothing is
  // left to generate.
  if (!frame || !frame->qpixels) return;
  const bool separate = frame->qhascolormapping && colormapping;
  // Each form has its own pending flag: separate base, pants and shirt textures for a coloured
  // entity, or one composite for the rest. A skin used both ways gets the second form when it is
  // first needed.
  if (separate ? !frame->qgeneratebase : !frame->qgeneratecomposite) return;
  const int w = frame->qwidth, h = frame->qheight;
  const unsigned char* pixels = frame->qpixels;
  const uint32_t flags = frame->textureflags;
  TexturePool* pool = r_main_texturepool;
  char name[SKINFRAME_NAME_SIZE + 16];
  auto make = [&](const char* suffix, const unsigned int* palette) {
    Text_Snprintf(name, sizeof(name), "%s%s", frame->basename, suffix);
    return R_CreateTexture2D(pool, name, w, h, pixels, TEXFMT_PALETTE, flags, palette);
  };
  if (frame->qgeneratenmap) {
    frame->qgeneratenmap = 0;
    // One block serves two images: the first half takes the expanded colours, the second half the
    // normal map computed from them.
    size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    unsigned char* colour = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bytes * 2));
    if (colour) {
      Image_PaletteToBGRA(pixels, colour, w * h, Palette_Complete);
      Image_NormalmapFromHeightmap(colour, colour + bytes, w, h, false, r_shadow_bumpscale_basetexture.value);
      Text_Snprintf(name, sizeof(name), "%s_nmap", frame->basename);
      frame->nmap = R_CreateTexture2D(pool, name, w, h, colour + bytes, TEXFMT_BGRA, flags | TEXFLAG_ALPHA, nullptr);
      MEM_FREE(colour);
    }
  }
  // Glow must be made before the base or composite. Their palettes leave out the fullbright
  // colours only when a glow texture exists, otherwise those pixels would be missing from the
  // skin.
  if (frame->qgenerateglow) {
    frame->qgenerateglow = 0;
    frame->glow = make("_glow", Palette_OnlyFullbrights);
  }
  if (separate) {
    frame->qgeneratebase = 0;
    frame->base = make("_nospecial", frame->glow ? Palette_NoColormapNoFullbrights : Palette_NoColormap);
    frame->pants = make("_pants", Palette_PantsAsWhite);
    frame->shirt = make("_shirt", Palette_ShirtAsWhite);
  } else {
    frame->qgeneratecomposite = 0;
    frame->composite = make("", frame->glow ? Palette_NoFullbrights : Palette_Complete);
  }
  // The indices are still needed while either form is pending, so they go only after the second
  // one.
  if (!frame->qgeneratebase && !frame->qgeneratecomposite) {
    MEM_FREE(frame->qpixels);
    frame->qpixels = nullptr;
  }
}

static void R_ResolveTextures(ModelTexture* t) {
  const SkinFrame* sf = t->currentskinframe;
  const SkinFrame* bg = t->backgroundcurrentskinframe;
  if (t->colormapping) {
    t->basetexture = sf && sf->base ? sf->base : r_texture_notexture;
    t->pantstexture = sf ? sf->pants : nullptr;
    t->shirttexture = sf ? sf->shirt : nullptr;
  } else {
    t->basetexture = sf && sf->composite ? sf->composite : sf && sf->base ? sf->base : r_texture_notexture;
    t->pantstexture = t->shirttexture = nullptr;
  }
  t->nmaptexture = sf && sf->nmap ? sf->nmap : r_texture_blanknormalmap;
  t->glosstexture = r_texture_black;
  t->glowtexture = sf ? sf->glow : nullptr;
  t->fogtexture = sf ? sf->fog : nullptr;
  t->reflectmasktexture = sf ? sf->reflect : nullptr;
  if (t->backgroundskinframe_count && bg) {
    t->backgroundbasetexture = t->colormapping || !bg->composite ? bg->base : bg->composite;
    t->backgroundnmaptexture = bg->nmap ? bg->nmap : r_texture_blanknormalmap;
    t->backgroundglowtexture = bg->glow;
  } else {
    t->backgroundbasetexture = r_texture_white;
    t->backgroundnmaptexture = r_texture_blanknormalmap;
    t->backgroundglowtexture = nullptr;
  }
  t->backgroundglosstexture = r_texture_black;

  // Intensity stays 0 unless a branch below enables gloss, which makes specularscale 0 as well.
  float intensity = 0, exponent = r_shadow_glossexponent.value;
  if (r_shadow_gloss.integer > 0) {
    if (sf && sf->gloss) {
      if (r_shadow_glossintensity.value > 0) {
        t->glosstexture = sf->gloss;
        // If only one of the two blended skins has a gloss map, the other gets white, so both
        // sides of the blend stay glossy.
        t->backgroundglosstexture = bg && bg->gloss ? bg->gloss : r_texture_white;
        intensity = r_shadow_glossintensity.value;
      }
    } else if (bg && bg->gloss) {
      if (r_shadow_glossintensity.value > 0) {
        t->glosstexture = r_texture_white;
        t->backgroundglosstexture = bg->gloss;
        intensity = r_shadow_glossintensity.value;
      }
    } else if (r_shadow_gloss.integer != 1 && r_shadow_gloss2intensity.value > 0) {
      // Without any gloss map, a uniform white gloss with its own strength and exponent is used,
      // but only when r_shadow_gloss is above 1.
      t->glosstexture = t->backgroundglosstexture = r_texture_white;
      intensity = r_shadow_gloss2intensity.value;
      exponent = r_shadow_gloss2exponent.value;
    }
  }
  t->specularscale = t->specularscalemod * intensity;
  t->specularpower = t->specularpowermod * exponent;

  // The lightmap view overrides the choices made above, so it comes last. Dropping MF_FULLBRIGHT
  // sends R_BuildLayers down its lit branch, and dropping MF_BLENDED makes the surface opaque.
  // Later steps must read the flags from the record to see this.
  if (gl_lightmaps.integer) {
    t->basetexture = r_texture_blankgrey128;
    t->currentmaterialflags =
        MF_WALL | (t->currentmaterialflags &
                   (MF_NODEPTHTEST | MF_NOCULLFACE | MF_SHORTDEPTHRANGE | MF_MODELLIGHT | MF_MODELLIGHT_DIRECTIONAL));
    t->pantstexture = t->shirttexture = t->glosstexture = t->backgroundglosstexture = r_texture_black;
    t->nmaptexture = t->backgroundnmaptexture = r_texture_blanknormalmap;
    t->glowtexture = t->fogtexture = t->reflectmasktexture = nullptr;
    t->backgroundbasetexture = t->backgroundglowtexture = nullptr;
    t->specularscale = 0;
  }
}

// The tests run in order of precedence: entity-wide additive or alpha drawing overrides the
// material's own blend function, and a surface with none of the flags simply replaces what is
// behind it.
void R_SurfTexture_BlendPair(const ModelTexture* t, int* src, int* dst) {
  const uint32_t flags = t->currentmaterialflags;
  if (flags & MF_ADD) {
    *src = GL_SRC_ALPHA, *dst = GL_ONE;
  } else if (flags & MF_ALPHA) {
    *src = GL_SRC_ALPHA, *dst = GL_ONE_MINUS_SRC_ALPHA;
  } else if (flags & MF_CUSTOMBLEND) {
    *src = t->blendfunc[0], *dst = t->blendfunc[1];
  } else {
    *src = GL_ONE, *dst = GL_ZERO;
  }
}

static void R_AddLayer(ModelTexture* t, int type, bool depthwrite, int src, int dst, RenderTexture* texture, float r,
                       float g, float b) {
  // Layers past the array's end are silently dropped, so the earliest ones, beginning with the
  // base, survive.
  if (t->layer_count >= MODELTEXTURE_MAX_LAYERS) return;
  TextureLayer& layer = t->layers[t->layer_count++];
  layer.type = type;
  layer.depth_write = depthwrite;
  layer.blend_src = src;
  layer.blend_dst = dst;
  layer.texture = texture;
  layer.tex_matrix = t->currenttexmatrix;
  // The alpha is shared by all layers, so those blended with GL_SRC_ALPHA fade together with the
  // entity.
  layer.color[0] = r, layer.color[1] = g, layer.color[2] = b, layer.color[3] = t->currentalpha;
}

// An added layer tinted by base x tint, when the texture exists and the tint is not black.
static void R_AddTintLayer(ModelTexture* t, int type, RenderTexture* texture, const float base[3],
                           const float tint[3]) {
  if (!texture || R_LengthSquared(tint) < COLOR_EPSILON) return;
  R_AddLayer(t, type, false, GL_SRC_ALPHA, GL_ONE, texture, base[0] * tint[0], base[1] * tint[1], base[2] * tint[2]);
}

// The first layer uses the surface's own blend factors and may write depth; the others are drawn
// over it without writing depth. A surface without MF_WALL ends up with no layers, though its
// light colours are still set.
static void R_BuildLayers(ModelTexture* t, const Model* m) {
  const uint32_t flags = t->currentmaterialflags;
  const float* cm = rsurface.color_mod;
  t->lightmap_color[0] = cm[0], t->lightmap_color[1] = cm[1], t->lightmap_color[2] = cm[2];
  t->lightmap_color[3] = t->currentalpha;
  // Stays black for fullbright surfaces; the lit branch replaces it with the entity colour times
  // alpha.
  t->lightpass_color[0] = t->lightpass_color[1] = t->lightpass_color[2] = 0;
  t->layer_count = 0;
  if (!(flags & MF_WALL)) return;
  int src, dst;
  R_SurfTexture_BlendPair(t, &src, &dst);
  const bool depthwrite = !(flags & MF_BLENDED);
  const float* pants = rsurface.pants_color;
  const float* shirt = rsurface.shirt_color;
  if (!(flags & MF_FULLBRIGHT)) {
    for (int i = 0; i < 3; i++) t->lightpass_color[i] = cm[i] * t->currentalpha;
    // With lightmap_intensity 1 and, on an M3BSP model, a style value of 1.5, k is 3, so a colour
    // component of 0.5 becomes 1.5. Values above 1 are kept, not clamped.
    float k = 2 * r_view.lightmap_intensity;
    if (m && m->type == MODEL_M3BSP) k *= r_view.scene.lightstyle_values[0];
    const float lit[3] = {cm[0] * k, cm[1] * k, cm[2] * k};
    const float ambient[3] = {cm[0] * r_view.scene.ambient, cm[1] * r_view.scene.ambient, cm[2] * r_view.scene.ambient};
    for (int i = 0; i < 3; i++) t->lightmap_color[i] = lit[i];
    R_AddLayer(t, TEXTURELAYER_LITTEXTURE, depthwrite, src, dst, t->basetexture, lit[0], lit[1], lit[2]);
    R_AddTintLayer(t, TEXTURELAYER_LITTEXTURE, t->pantstexture, lit, pants);
    R_AddTintLayer(t, TEXTURELAYER_LITTEXTURE, t->shirttexture, lit, shirt);
    // Ambient light is added as a second, unlit pass of the same textures, skipped when it would
    // be too dark to see.
    if (R_LengthSquared(ambient) >= COLOR_EPSILON) {
      R_AddLayer(t, TEXTURELAYER_TEXTURE, false, GL_SRC_ALPHA, GL_ONE, t->basetexture, ambient[0], ambient[1],
                 ambient[2]);
      R_AddTintLayer(t, TEXTURELAYER_TEXTURE, t->pantstexture, ambient, pants);
      R_AddTintLayer(t, TEXTURELAYER_TEXTURE, t->shirttexture, ambient, shirt);
    }
  } else {
    R_AddLayer(t, TEXTURELAYER_TEXTURE, depthwrite, src, dst, t->basetexture, cm[0], cm[1], cm[2]);
    R_AddTintLayer(t, TEXTURELAYER_TEXTURE, t->pantstexture, cm, pants);
    R_AddTintLayer(t, TEXTURELAYER_TEXTURE, t->shirttexture, cm, shirt);
  }
  if (t->glowtexture && !gl_lightmaps.integer) {
    const float* g = rsurface.glow_mod;
    R_AddLayer(t, TEXTURELAYER_TEXTURE, false, GL_SRC_ALPHA, GL_ONE, t->glowtexture, g[0], g[1], g[2]);
  }
  if (r_view.fog.enabled && !(flags & MF_ADD)) {
    const float* fc = r_view.fog.color;
    // Fog comes last so that it covers the earlier layers. On an opaque surface it replaces part
    // of the colour; on a blended one GL_ONE only adds, leaving the background already in the
    // frame undimmed. Additive surfaces get no fog layer.
    R_AddLayer(t, TEXTURELAYER_FOG, false, GL_SRC_ALPHA, (flags & MF_BLENDED) ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA,
               t->fogtexture, fc[0], fc[1], fc[2]);
  }
}

ModelTexture* R_ResolveSurfaceTexture(ModelTexture* texture) {
  const RenderEntity* e = rsurface.entity;
  // The cache key sits on the requested texture, while the state lives in the record it resolved
  // to, which may be another texture. Publishing is repeated on a hit because a different texture
  // may have been published in between.
  if (texture->update_frame == r_texture_frame && texture->update_entity == e && texture->currentframe) {
    R_SurfTexture_Publish(texture->currentframe);
    return texture->currentframe;
  }
  texture->update_frame = r_texture_frame;
  texture->update_entity = e;
  const Model* m = e ? e->model : nullptr;
  const double time = r_view.scene.time;
  // Only entity numbers in the client-side CSMC range are passed on as a camera; others give 0,
  // meaning none.
  int camera = e && e->entity_number >= CSMC_ENTITY_BASE && e->entity_number < CSMC_ENTITY_BASE + CSMC_LIMIT_EDICTS
                   ? e->entity_number
                   : 0;

  // The skin comes first because each skin's texture has its own animation lists.
  ModelTexture* t = R_SelectAnimation(R_SelectSkin(texture, m, time), time);
  texture->currentframe = t;
  t->camera_entity = camera;
  R_SelectSkinFrames(t);

  uint32_t flags = R_ResolveFlags(t, m);
  t->currentmaterialflags = flags;
  // Scrolling water starts from the shared scroll matrix and other textures from identity. A user
  // surface without scrolling keeps the matrices already in its record, and the modifiers below
  // multiply onto those.
  if (flags & MF_WATERSCROLL) {
    t->currenttexmatrix = t->currentbackgroundtexmatrix = r_waterscrollmatrix;
  } else if (!(flags & MF_USERSURFACE)) {
    Matrix4_CreateIdentity(&t->currenttexmatrix);
    Matrix4_CreateIdentity(&t->currentbackgroundtexmatrix);
  }
  R_ApplyTexCoordMods(&t->currenttexmatrix, t->tcmods, flags);
  R_ApplyTexCoordMods(&t->currentbackgroundtexmatrix, t->backgroundtcmods, flags);

  // Must be known before the next two calls, which use it to choose between separate and composite
  // textures. A shirt colour of (0.1, 0, 0) alone gives 0.01, enough to switch it on.
  t->colormapping = R_LengthSquared(rsurface.pants_color) + R_LengthSquared(rsurface.shirt_color) >= COLOR_EPSILON;
  R_BuildPaletteSkin(t->currentskinframe, t->colormapping != 0);
  R_ResolveTextures(t);
  R_BuildLayers(t, m);
  R_SurfTexture_Publish(t);
  return t;
}
