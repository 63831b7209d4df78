// Nightforge's built-in GLSL 1.10 text. The engine compiles it once per
// variant with a stage line (VERTEX_SHADER, GEOMETRY_SHADER or
// FRAGMENT_SHADER), a MODE_ line and the feature switches (USE...) in
// front. A replacement "glsl/default.glsl" must keep to the same symbols,
// vertex inputs, uniforms and samplers.
//
// Vertex inputs: gl_Vertex, gl_Color, texture coordinates in
// gl_MultiTexCoord0, the S and T tangents and the normal in
// gl_MultiTexCoord1 to 3, lightmap coordinates in gl_MultiTexCoord4.

// ---- preamble ----
#if defined(USEFOGINSIDE) || defined(USEFOGOUTSIDE) || defined(USEFOGHEIGHTTEXTURE)
#define USEFOG
#endif
#if defined(MODE_LIGHTMAP) || defined(MODE_LIGHTDIRECTIONMAP_MODELSPACE) || defined(MODE_LIGHTDIRECTIONMAP_TANGENTSPACE)
#define USELIGHTMAP
#endif
#if defined(USESPECULAR) || defined(USEOFFSETMAPPING) || defined(USEREFLECTCUBE)
#define USEEYEVECTOR
#endif
#if defined(USESHADOWMAPRECT) || defined(USESHADOWMAP2D) || defined(USESHADOWMAPCUBE)
#define USESHADOWMAPPING
#endif
#if defined(USESHADOWMAPORTHO) && !defined(USESHADOWMAPPING)
#undef USESHADOWMAPORTHO
#endif

#if defined(USESHADOWMAPRECT) || defined(MODE_DEFERREDLIGHTSOURCE) || defined(USEDEFERREDLIGHTMAP)
#extension GL_ARB_texture_rectangle : enable
#endif
#ifdef USESHADOWMAP2D
# ifdef GL_EXT_gpu_shader4
#  extension GL_EXT_gpu_shader4 : enable
# endif
# ifdef GL_ARB_texture_gather
#  extension GL_ARB_texture_gather : enable
#  define USESHADOWMAPGATHER
# else
#  ifdef GL_AMD_texture_texture4
#   extension GL_AMD_texture_texture4 : enable
#   define textureGather texture4
#   define USESHADOWMAPGATHER
#  endif
# endif
#endif
#ifdef USESHADOWMAPCUBE
# extension GL_EXT_gpu_shader4 : enable
#endif

// Half precision is plain float here.
#define myhalf float
#define myhalf2 vec2
#define myhalf3 vec3
#define myhalf4 vec4

// ---- uniforms ----
uniform mat4 ModelViewProjectionMatrix;
uniform mat4 ModelViewMatrix;
uniform mat4 TexMatrix;
uniform mat4 BackgroundTexMatrix;
uniform mat4 ModelToLight;
uniform mat4 ViewToLight;
uniform mat4 ModelToReflectCube;
uniform mat4 ShadowMapMatrix;
uniform float ClientTime;
uniform float Alpha;
uniform vec2 BloomBlur_Parameters;
uniform vec3 Color_Ambient;
uniform vec3 Color_Diffuse;
uniform vec3 Color_Specular;
uniform vec3 Color_Glow;
uniform vec3 Color_Pants;
uniform vec3 Color_Shirt;
uniform vec3 DeferredColor_Ambient;
uniform vec3 DeferredColor_Diffuse;
uniform vec3 DeferredColor_Specular;
uniform vec3 DeferredMod_Diffuse;
uniform vec3 DeferredMod_Specular;
uniform vec4 DistortScaleRefractReflect;
uniform vec4 ScreenScaleRefractReflect;
uniform vec4 ScreenCenterRefractReflect;
uniform vec4 RefractColor;
uniform vec4 ReflectColor;
uniform float ReflectFactor;
uniform float ReflectOffset;
uniform vec3 EyePosition;
uniform vec3 FogColor;
uniform float FogHeightFade;
uniform vec4 FogPlane;
uniform float FogPlaneViewDist;
uniform float FogRangeRecip;
uniform vec3 LightColor;
uniform vec3 LightDir;
uniform vec3 LightPosition;
uniform float OffsetMapping_Scale;
uniform vec2 PixelSize;
uniform vec2 PixelToScreenTexCoord;
uniform float Saturation;
uniform vec2 ScreenToDepth;
uniform vec4 ShadowMap_Parameters;
uniform vec2 ShadowMap_TextureScale;
uniform float SpecularPower;
uniform vec4 UserVec1;
uniform vec4 UserVec2;
uniform vec4 UserVec3;
uniform vec4 UserVec4;
uniform vec4 ViewTintColor;

// ---- samplers (units are set by the engine once per variant) ----
uniform sampler2D Texture_First;
uniform sampler2D Texture_Second;
uniform sampler2D Texture_GammaRamps;
uniform sampler2D Texture_Normal;
uniform sampler2D Texture_Color;
uniform sampler2D Texture_Gloss;
uniform sampler2D Texture_Glow;
uniform sampler2D Texture_SecondaryNormal;
uniform sampler2D Texture_SecondaryColor;
uniform sampler2D Texture_SecondaryGloss;
uniform sampler2D Texture_SecondaryGlow;
uniform sampler2D Texture_Pants;
uniform sampler2D Texture_Shirt;
uniform sampler2D Texture_FogHeightTexture;
uniform sampler2D Texture_FogMask;
uniform sampler2D Texture_Lightmap;
uniform sampler2D Texture_Deluxemap;
uniform sampler2D Texture_Attenuation;
uniform samplerCube Texture_Cube;
uniform sampler2D Texture_Refraction;
uniform sampler2D Texture_Reflection;
uniform samplerCube Texture_CubeProjection;
uniform sampler2D Texture_ScreenDepth;
uniform sampler2D Texture_ScreenNormalMap;
uniform sampler2D Texture_ScreenDiffuse;
uniform sampler2D Texture_ScreenSpecular;
uniform sampler2D Texture_ReflectMask;
uniform samplerCube Texture_ReflectCube;
#ifdef USESHADOWMAPRECT
# ifdef USESHADOWSAMPLER
uniform sampler2DRectShadow Texture_ShadowMapRect;
# else
uniform sampler2DRect Texture_ShadowMapRect;
# endif
#endif
#ifdef USESHADOWMAP2D
# ifdef USESHADOWSAMPLER
uniform sampler2DShadow Texture_ShadowMap2D;
# else
uniform sampler2D Texture_ShadowMap2D;
# endif
#endif
#ifdef USESHADOWMAPCUBE
# if defined(USESHADOWSAMPLER) && defined(GL_EXT_gpu_shader4)
uniform samplerCubeShadow Texture_ShadowMapCube;
# else
uniform samplerCube Texture_ShadowMapCube;
# endif
#endif

// ---- helpers shared by the fragment stages ----
#ifdef FRAGMENT_SHADER

// The distorted screen coordinate, pulled back towards the undistorted one
// wherever a sample around it is near black (outside what was rendered).
vec2 EdgeFadedCoord(sampler2D screen, vec2 safecoord, vec2 distorted)
{
	float f = min(1.0, length(texture2D(screen, distorted + vec2(0.01, 0.01)).rgb) / 0.05);
	f *= min(1.0, length(texture2D(screen, distorted + vec2(-0.01, 0.01)).rgb) / 0.05);
	f *= min(1.0, length(texture2D(screen, distorted + vec2(0.01, -0.01)).rgb) / 0.05);
	f *= min(1.0, length(texture2D(screen, distorted + vec2(-0.01, -0.01)).rgb) / 0.05);
	return mix(safecoord, distorted, f);
}

#ifdef USEFOG
vec3 FogVertex(vec3 surfacecolor, vec3 eyevectormodelspace, float fogplanevertexdist)
{
	float fogfrac;
# ifdef USEFOGHEIGHTTEXTURE
	vec4 fogheightpixel = texture2D(Texture_FogHeightTexture,
		vec2(1.0, 1.0) + vec2(fogplanevertexdist, FogPlaneViewDist) * (-2.0 * FogHeightFade));
	fogfrac = fogheightpixel.a;
	return mix(fogheightpixel.rgb, surfacecolor,
		texture2D(Texture_FogMask, vec2(length(eyevectormodelspace) * fogfrac * FogRangeRecip, 0.0)).r);
# else
#  ifdef USEFOGOUTSIDE
	fogfrac = min(0.0, fogplanevertexdist) / (fogplanevertexdist - FogPlaneViewDist)
		* min(1.0, min(0.0, fogplanevertexdist) * FogHeightFade);
#  else
	fogfrac = FogPlaneViewDist / (FogPlaneViewDist - max(0.0, fogplanevertexdist))
		* min(1.0, (min(0.0, fogplanevertexdist) + FogPlaneViewDist) * FogHeightFade);
#  endif
	return mix(FogColor, surfacecolor,
		texture2D(Texture_FogMask, vec2(length(eyevectormodelspace) * fogfrac * FogRangeRecip, 0.0)).r);
# endif
}
#endif

#ifdef USEOFFSETMAPPING
// The normal map's alpha is the height.
vec2 OffsetMapping(vec2 tc, vec3 eyevector)
{
	vec2 offset = normalize(eyevector).xy * OffsetMapping_Scale * vec2(-1.0, 1.0);
# ifdef USEOFFSETMAPPING_RELIEFMAPPING
	vec3 stepvector = vec3(offset, -1.0) * 0.1;
	vec3 rt = vec3(tc, 1.0);
	// march forward while above the surface
	for (int i = 0; i < 9; i++)
		rt += stepvector * step(texture2D(Texture_Normal, rt.xy).a, rt.z);
	// then halve the step five times, forward above the surface, back below
	float refine = 0.5;
	for (int i = 0; i < 5; i++)
	{
		rt += stepvector * ((step(texture2D(Texture_Normal, rt.xy).a, rt.z) * 2.0 - 1.0) * refine);
		refine *= 0.5;
	}
	return rt.xy;
# else
	tc += offset;
	tc -= offset * 0.333 * texture2D(Texture_Normal, tc).a;
	tc -= offset * 0.333 * texture2D(Texture_Normal, tc).a;
	tc -= offset * 0.333 * texture2D(Texture_Normal, tc).a;
	return tc;
# endif
}
#endif

#ifdef USESHADOWMAPPING
# if defined(USESHADOWMAPRECT) || defined(USESHADOWMAP2D)
// Light-space direction to (shadow map x, y in texels, compare depth); the
// six sides are tiles two wide and three high.
vec3 GetShadowMapTC2D(vec3 dir)
{
#  ifdef USESHADOWMAPORTHO
	return min(dir, ShadowMap_Parameters.xyz);
#  else
	vec3 adir = abs(dir);
#   ifdef USESHADOWMAPVSDCT
	float ma = max(max(adir.x, adir.y), adir.z);
	vec4 proj = textureCube(Texture_CubeProjection, dir);
	vec2 mparams = ShadowMap_Parameters.xy / ma;
	return vec3(mix(dir.xy, dir.zz, proj.xy) * mparams.x + proj.zw * ShadowMap_Parameters.z, mparams.y + ShadowMap_Parameters.w);
#   else
	float ma = adir.z;
	vec4 side = vec4(dir.x, dir.y, dir.z, 2.5); // in-tile x, y, major component, tile row
	if (adir.x > ma) { ma = adir.x; side = vec4(dir.z, dir.y, dir.x, 0.5); }
	if (adir.y > ma) { ma = adir.y; side = vec4(dir.x, dir.z, dir.y, 1.5); }
	vec2 mparams = ShadowMap_Parameters.xy / ma;
	vec2 tile = vec2(side.z < 0.0 ? 1.5 : 0.5, side.w);
	return vec3(side.xy * mparams.x + tile * ShadowMap_Parameters.z, mparams.y + ShadowMap_Parameters.w);
#   endif
#  endif
}
# endif

# if defined(USESHADOWMAPRECT) && !defined(USESHADOWSAMPLER)
float ShadowTapRect(vec2 texel, float depth)
{
	return step(depth, texture2DRect(Texture_ShadowMapRect, texel).r);
}
# endif
# if defined(USESHADOWMAP2D) && !defined(USESHADOWSAMPLER)
float ShadowTap2D(vec2 texel, float depth)
{
	return step(depth, texture2D(Texture_ShadowMap2D, texel * ShadowMap_TextureScale).r);
}
# endif
# if defined(USESHADOWMAPRECT) && !defined(USESHADOWSAMPLER)
#  define ShadowTap ShadowTapRect
# elif defined(USESHADOWMAP2D) && !defined(USESHADOWSAMPLER)
#  define ShadowTap ShadowTap2D
# endif

# ifdef ShadowTap
// 3 x 3 texels around tc with bilinear edge weights (sum 4).
float ShadowGrid3(vec2 tc, float depth)
{
	vec2 c = floor(tc) + 0.5;
	vec2 f = fract(tc);
	vec3 wx = vec3(1.0 - f.x, 1.0, f.x);
	vec3 wy = vec3(1.0 - f.y, 1.0, f.y);
	vec3 row0 = vec3(ShadowTap(c + vec2(-1.0, -1.0), depth), ShadowTap(c + vec2(0.0, -1.0), depth), ShadowTap(c + vec2(1.0, -1.0), depth));
	vec3 row1 = vec3(ShadowTap(c + vec2(-1.0, 0.0), depth), ShadowTap(c, depth), ShadowTap(c + vec2(1.0, 0.0), depth));
	vec3 row2 = vec3(ShadowTap(c + vec2(-1.0, 1.0), depth), ShadowTap(c + vec2(0.0, 1.0), depth), ShadowTap(c + vec2(1.0, 1.0), depth));
	return dot(wy, vec3(dot(wx, row0), dot(wx, row1), dot(wx, row2))) * 0.25;
}

float ShadowRow4(vec2 c, float y, vec4 wx, float depth)
{
	return dot(wx, vec4(ShadowTap(c + vec2(-1.0, y), depth), ShadowTap(c + vec2(0.0, y), depth),
		ShadowTap(c + vec2(1.0, y), depth), ShadowTap(c + vec2(2.0, y), depth)));
}

// 4 x 4 texels around tc with bilinear edge weights (sum 9).
float ShadowGrid4(vec2 tc, float depth)
{
	vec2 q = tc - 0.5;
	vec2 c = floor(q) + 0.5;
	vec2 f = fract(q);
	vec4 wx = vec4(1.0 - f.x, 1.0, 1.0, f.x);
	vec4 wy = vec4(1.0 - f.y, 1.0, 1.0, f.y);
	return dot(wy, vec4(ShadowRow4(c, -1.0, wx, depth), ShadowRow4(c, 0.0, wx, depth),
		ShadowRow4(c, 1.0, wx, depth), ShadowRow4(c, 2.0, wx, depth))) * (1.0 / 9.0);
}
# endif

# if defined(USESHADOWMAP2D) && !defined(USESHADOWSAMPLER) && defined(USESHADOWMAPGATHER)
// Compares of the 2 x 2 texels meeting at the texel corner, as
// (left bottom, right bottom, left top, right top).
vec4 ShadowGather(vec2 corner, float depth)
{
	vec4 g = step(vec4(depth), textureGather(Texture_ShadowMap2D, corner * ShadowMap_TextureScale));
	return vec4(g.w, g.z, g.x, g.y);
}

// Weighted sum of one row of gathers: columns weighted by wx (left, right
// of each gather in turn), the two rows by w0 and w1.
float ShadowGatherPair(vec4 g, vec2 wx, float w0, float w1)
{
	return dot(vec2(g.x, g.y), wx) * w0 + dot(vec2(g.z, g.w), wx) * w1;
}
# endif

// Lit fraction (0 shadowed .. 1 lit) for a light-space direction, or the
// ortho shadow coordinate.
float ShadowMapCompare(vec3 dir)
{
	float f = 1.0;
# if defined(USESHADOWMAPRECT)
	vec3 tc = GetShadowMapTC2D(dir);
#  ifdef USESHADOWSAMPLER
#   ifdef USESHADOWMAPPCF
	f = dot(vec4(0.25), vec4(shadow2DRect(Texture_ShadowMapRect, tc + vec3(-0.4, 1.0, 0.0)).r,
		shadow2DRect(Texture_ShadowMapRect, tc + vec3(-1.0, -0.4, 0.0)).r,
		shadow2DRect(Texture_ShadowMapRect, tc + vec3(0.4, -1.0, 0.0)).r,
		shadow2DRect(Texture_ShadowMapRect, tc + vec3(1.0, 0.4, 0.0)).r));
#   else
	f = shadow2DRect(Texture_ShadowMapRect, tc).r;
#   endif
#  else
#   ifdef USESHADOWMAPPCF
#    if USESHADOWMAPPCF > 1
	f = ShadowGrid4(tc.xy, tc.z);
#    else
	f = ShadowGrid3(tc.xy, tc.z);
#    endif
#   else
	f = ShadowTapRect(tc.xy, tc.z);
#   endif
#  endif
# elif defined(USESHADOWMAP2D)
	vec3 tc = GetShadowMapTC2D(dir);
#  ifdef USESHADOWSAMPLER
	vec2 s = ShadowMap_TextureScale;
#   ifdef USESHADOWMAPPCF
	f = dot(vec4(0.25), vec4(shadow2D(Texture_ShadowMap2D, vec3((tc.xy + vec2(-0.4, 1.0)) * s, tc.z)).r,
		shadow2D(Texture_ShadowMap2D, vec3((tc.xy + vec2(-1.0, -0.4)) * s, tc.z)).r,
		shadow2D(Texture_ShadowMap2D, vec3((tc.xy + vec2(0.4, -1.0)) * s, tc.z)).r,
		shadow2D(Texture_ShadowMap2D, vec3((tc.xy + vec2(1.0, 0.4)) * s, tc.z)).r));
#   else
	f = shadow2D(Texture_ShadowMap2D, vec3(tc.xy * s, tc.z)).r;
#   endif
#  else
#   ifdef USESHADOWMAPPCF
#    ifdef USESHADOWMAPGATHER
	vec2 q = tc.xy - 0.5;
	vec2 b = floor(q);
	vec2 fr = fract(q);
#     if USESHADOWMAPPCF > 1
	// 3 x 3 gathers: 6 x 6 texels, edge weights, sum 25
	vec2 wl = vec2(1.0 - fr.x, 1.0), wm = vec2(1.0, 1.0), wr = vec2(1.0, fr.x);
	vec3 corner = vec3(-1.0, 1.0, 3.0);
	float sum = 0.0;
	vec4 g;
	g = ShadowGather(b + vec2(corner.x, corner.x), tc.z); sum += ShadowGatherPair(g, wl, 1.0 - fr.y, 1.0);
	g = ShadowGather(b + vec2(corner.y, corner.x), tc.z); sum += ShadowGatherPair(g, wm, 1.0 - fr.y, 1.0);
	g = ShadowGather(b + vec2(corner.z, corner.x), tc.z); sum += ShadowGatherPair(g, wr, 1.0 - fr.y, 1.0);
	g = ShadowGather(b + vec2(corner.x, corner.y), tc.z); sum += ShadowGatherPair(g, wl, 1.0, 1.0);
	g = ShadowGather(b + vec2(corner.y, corner.y), tc.z); sum += ShadowGatherPair(g, wm, 1.0, 1.0);
	g = ShadowGather(b + vec2(corner.z, corner.y), tc.z); sum += ShadowGatherPair(g, wr, 1.0, 1.0);
	g = ShadowGather(b + vec2(corner.x, corner.z), tc.z); sum += ShadowGatherPair(g, wl, 1.0, fr.y);
	g = ShadowGather(b + vec2(corner.y, corner.z), tc.z); sum += ShadowGatherPair(g, wm, 1.0, fr.y);
	g = ShadowGather(b + vec2(corner.z, corner.z), tc.z); sum += ShadowGatherPair(g, wr, 1.0, fr.y);
	f = sum * (1.0 / 25.0);
#     else
	// 2 x 2 gathers: 4 x 4 texels, edge weights, sum 9
	vec2 wl = vec2(1.0 - fr.x, 1.0), wr = vec2(1.0, fr.x);
	float sum = 0.0;
	vec4 g;
	g = ShadowGather(b, tc.z); sum += ShadowGatherPair(g, wl, 1.0 - fr.y, 1.0);
	g = ShadowGather(b + vec2(2.0, 0.0), tc.z); sum += ShadowGatherPair(g, wr, 1.0 - fr.y, 1.0);
	g = ShadowGather(b + vec2(0.0, 2.0), tc.z); sum += ShadowGatherPair(g, wl, 1.0, fr.y);
	g = ShadowGather(b + vec2(2.0, 2.0), tc.z); sum += ShadowGatherPair(g, wr, 1.0, fr.y);
	f = sum * (1.0 / 9.0);
#     endif
#    else
#     if USESHADOWMAPPCF > 1
	f = ShadowGrid4(tc.xy, tc.z);
#     else
	f = ShadowGrid3(tc.xy, tc.z);
#     endif
#    endif
#   else
	f = ShadowTap2D(tc.xy, tc.z);
#   endif
#  endif
# elif defined(USESHADOWMAPCUBE)
	vec3 adir = abs(dir);
	float depth = ShadowMap_Parameters.w + ShadowMap_Parameters.y / max(max(adir.x, adir.y), adir.z);
#  if defined(USESHADOWSAMPLER) && defined(GL_EXT_gpu_shader4)
	f = shadowCube(Texture_ShadowMapCube, vec4(dir, depth)).r;
#  else
	f = step(depth, textureCube(Texture_ShadowMapCube, dir).r);
#  endif
# endif
# ifdef USESHADOWMAPORTHO
	return mix(ShadowMap_Parameters.w, 1.0, f);
# else
	return f;
# endif
}
#endif // USESHADOWMAPPING

// Specular term for a light and an eye direction (both normalised, from the
// surface) and the surface normal.
#ifdef USESPECULAR
float SpecularTerm(vec3 normal, vec3 lightdir, vec3 eyedir, float power)
{
	power = max(power, 0.0001);
# ifdef USEEXACTSPECULARMATH
	return pow(max(0.0, -dot(reflect(lightdir, normal), eyedir)), power);
# else
	return pow(max(0.0, dot(normal, normalize(lightdir + eyedir))), power);
# endif
}
#endif

#endif // FRAGMENT_SHADER

// ==== sections by mode; the first match wins ====

#if defined(MODE_DEPTH_OR_SHADOW)

#ifdef VERTEX_SHADER
void main()
{
	gl_Position = ModelViewProjectionMatrix * gl_Vertex;
}
#endif

#elif defined(MODE_SHOWDEPTH)

#ifdef VERTEX_SHADER
void main()
{
	gl_Position = ModelViewProjectionMatrix * gl_Vertex;
	gl_FrontColor = vec4(gl_Position.z, gl_Position.z, gl_Position.z, 1.0);
}
#endif
#ifdef FRAGMENT_SHADER
void main()
{
	gl_FragColor = gl_Color;
}
#endif

#elif defined(MODE_POSTPROCESS)

varying vec2 TexCoord1;
varying vec2 TexCoord2;

#ifdef VERTEX_SHADER
void main()
{
	gl_Position = ModelViewProjectionMatrix * gl_Vertex;
	TexCoord1 = gl_MultiTexCoord0.xy;
#ifdef USEBLOOM
	TexCoord2 = gl_MultiTexCoord1.xy;
#endif
}
#endif
#ifdef FRAGMENT_SHADER
// The ramp texture is 256 texels wide: sample at texel centres.
float GammaRamp(float value, int channel)
{
	vec4 ramp = texture2D(Texture_GammaRamps, vec2(value * (255.0 / 256.0) + (0.5 / 256.0), 0.0));
	return channel == 0 ? ramp.r : (channel == 1 ? ramp.g : ramp.b);
}

void main()
{
	vec4 color = texture2D(Texture_First, TexCoord1);
#ifdef USEBLOOM
	color.rgb += texture2D(Texture_Second, TexCoord2).rgb;
#endif
#ifdef USEVIEWTINT
	color.rgb = mix(color.rgb, ViewTintColor.rgb, ViewTintColor.a);
#endif
#ifdef USEPOSTPROCESSING
	vec2 tap = PixelSize * UserVec1.x;
	color += texture2D(Texture_First, TexCoord1 + tap * vec2(-0.987688, -0.156434)) * UserVec1.y;
	color += texture2D(Texture_First, TexCoord1 + tap * vec2(-0.156434, -0.891007)) * UserVec1.y;
	color += texture2D(Texture_First, TexCoord1 + tap * vec2(0.891007, -0.453990)) * UserVec1.y;
	color += texture2D(Texture_First, TexCoord1 + tap * vec2(0.707107, 0.707107)) * UserVec1.y;
	color += texture2D(Texture_First, TexCoord1 + tap * vec2(-0.453990, 0.891007)) * UserVec1.y;
	color /= (1.0 + 5.0 * UserVec1.y);
#endif
#ifdef USESATURATION
	float luma = dot(color.rgb, vec3(0.299, 0.587, 0.114));
	color.rgb = mix(vec3(luma), color.rgb, Saturation);
#endif
#ifdef USEGAMMARAMPS
	color.r = GammaRamp(color.r, 0);
	color.g = GammaRamp(color.g, 1);
	color.b = GammaRamp(color.b, 2);
#endif
	gl_FragColor = color;
}
#endif

#elif defined(MODE_GENERIC)

#ifdef USEDIFFUSE
varying vec2 TexCoord1;
#endif
#ifdef USESPECULAR
varying vec2 TexCoord2;
#endif

#ifdef VERTEX_SHADER
void main()
{
	gl_FrontColor = gl_Color;
#ifdef USEDIFFUSE
	TexCoord1 = gl_MultiTexCoord0.xy;
#endif
#ifdef USESPECULAR
	TexCoord2 = gl_MultiTexCoord1.xy;
#endif
	gl_Position = ModelViewProjectionMatrix * gl_Vertex;
}
#endif
#ifdef FRAGMENT_SHADER
void main()
{
	vec4 color = gl_Color;
#ifdef USEDIFFUSE
	color *= texture2D(Texture_First, TexCoord1);
#endif
#ifdef USESPECULAR
	vec4 second = texture2D(Texture_Second, TexCoord2);
# if defined(USECOLORMAPPING)
	color *= second;
# elif defined(USEGLOW)
	color.rgb += second.rgb;
# elif defined(USEVERTEXTEXTUREBLEND)
	color.rgb = mix(color.rgb, second.rgb, second.a);
# endif
#endif
	gl_FragColor = color;
}
#endif

#elif defined(MODE_REFRACTION) || defined(MODE_WATER)

varying vec2 TexCoord;
varying vec4 ModelViewProjectionPosition;
#ifdef MODE_WATER
varying vec3 EyeVector;
#endif

#ifdef VERTEX_SHADER
void main()
{
	TexCoord = vec2(TexMatrix * gl_MultiTexCoord0);
#ifdef MODE_WATER
	vec3 eyemodel = EyePosition - gl_Vertex.xyz;
	EyeVector = vec3(dot(eyemodel, gl_MultiTexCoord1.xyz), dot(eyemodel, gl_MultiTexCoord2.xyz), dot(eyemodel, gl_MultiTexCoord3.xyz));
#endif
	gl_Position = ModelViewProjectionMatrix * gl_Vertex;
	ModelViewProjectionPosition = gl_Position;
}
#endif
#ifdef FRAGMENT_SHADER
void main()
{
	vec4 iw = ScreenScaleRefractReflect * (1.0 / ModelViewProjectionPosition.w);
	vec4 safecoord = ModelViewProjectionPosition.xyxy * iw + ScreenCenterRefractReflect;
	vec2 normal = normalize(texture2D(Texture_Normal, TexCoord).rgb - vec3(0.5)).xy;
	vec4 distorted = safecoord + normal.xyxy * DistortScaleRefractReflect;
	vec2 refractcoord = EdgeFadedCoord(Texture_Refraction, safecoord.xy, distorted.xy);
#ifdef MODE_WATER
	vec2 reflectcoord = EdgeFadedCoord(Texture_Reflection, safecoord.zw, distorted.zw);
	float fresnel = min(1.0, 1.0 - normalize(EyeVector).z);
	fresnel = fresnel * fresnel * ReflectFactor + ReflectOffset;
	gl_FragColor = mix(texture2D(Texture_Refraction, refractcoord) * RefractColor,
		texture2D(Texture_Reflection, reflectcoord) * ReflectColor, fresnel);
#else
	gl_FragColor = texture2D(Texture_Refraction, refractcoord) * RefractColor;
#endif
}
#endif

#else // every other mode: one vertex stage and one fragment stage

varying vec2 TexCoord;
#ifdef USEVERTEXTEXTUREBLEND
varying vec2 TexCoord2;
#endif
#ifdef USELIGHTMAP
varying vec2 TexCoordLightmap;
#endif
#ifdef MODE_LIGHTSOURCE
varying vec3 CubeVector;
#endif
#if defined(MODE_LIGHTSOURCE) || defined(MODE_LIGHTDIRECTION)
varying vec3 LightVector;
#endif
#ifdef USEEYEVECTOR
varying vec3 EyeVector;
#endif
#ifdef USEFOG
varying vec4 EyeVectorModelSpaceFogPlaneVertexDist;
#endif
#if defined(MODE_LIGHTDIRECTIONMAP_MODELSPACE) || defined(USEREFLECTCUBE)
varying vec3 VectorS;
varying vec3 VectorT;
varying vec3 VectorR;
#endif
#ifdef USESHADOWMAPORTHO
varying vec3 ShadowMapTC;
#endif
#ifdef USEREFLECTION
varying vec4 ModelViewProjectionPosition;
#endif
#if defined(MODE_DEFERREDGEOMETRY)
varying vec3 ViewVectorS;
varying vec3 ViewVectorT;
varying vec3 ViewVectorR;
#endif
#if defined(MODE_DEFERREDLIGHTSOURCE)
varying vec4 ModelViewPosition;
#endif

#ifdef VERTEX_SHADER
#if defined(MODE_DEFERREDLIGHTSOURCE)
void main()
{
	ModelViewPosition = ModelViewMatrix * gl_Vertex;
	gl_Position = ModelViewProjectionMatrix * gl_Vertex;
}
#else
void main()
{
#if defined(MODE_VERTEXCOLOR) || defined(USEVERTEXTEXTUREBLEND)
	gl_FrontColor = gl_Color;
#endif
	TexCoord = vec2(TexMatrix * gl_MultiTexCoord0);
#ifdef USEVERTEXTEXTUREBLEND
	TexCoord2 = vec2(BackgroundTexMatrix * gl_MultiTexCoord0);
#endif
#ifdef USELIGHTMAP
	TexCoordLightmap = vec2(gl_MultiTexCoord4);
#endif
#ifdef MODE_LIGHTSOURCE
	CubeVector = vec3(ModelToLight * gl_Vertex);
#endif
#if defined(MODE_LIGHTSOURCE) || defined(MODE_LIGHTDIRECTION)
# ifdef MODE_LIGHTSOURCE
	vec3 lightmodel = LightPosition - gl_Vertex.xyz;
# else
	vec3 lightmodel = LightDir;
# endif
	LightVector = vec3(dot(lightmodel, gl_MultiTexCoord1.xyz), dot(lightmodel, gl_MultiTexCoord2.xyz), dot(lightmodel, gl_MultiTexCoord3.xyz));
#endif
#if defined(USEEYEVECTOR) || defined(USEFOG)
	vec3 eyemodel = EyePosition - gl_Vertex.xyz;
#endif
#ifdef USEEYEVECTOR
	EyeVector = vec3(dot(eyemodel, gl_MultiTexCoord1.xyz), dot(eyemodel, gl_MultiTexCoord2.xyz), dot(eyemodel, gl_MultiTexCoord3.xyz));
#endif
#ifdef USEFOG
	EyeVectorModelSpaceFogPlaneVertexDist = vec4(eyemodel, dot(FogPlane, gl_Vertex));
#endif
#if defined(MODE_LIGHTDIRECTIONMAP_MODELSPACE) || defined(USEREFLECTCUBE)
	VectorS = gl_MultiTexCoord1.xyz;
	VectorT = gl_MultiTexCoord2.xyz;
	VectorR = gl_MultiTexCoord3.xyz;
#endif
#if defined(MODE_DEFERREDGEOMETRY)
	ViewVectorS = vec3(ModelViewMatrix * vec4(gl_MultiTexCoord1.xyz, 0.0));
	ViewVectorT = vec3(ModelViewMatrix * vec4(gl_MultiTexCoord2.xyz, 0.0));
	ViewVectorR = vec3(ModelViewMatrix * vec4(gl_MultiTexCoord3.xyz, 0.0));
#endif
	gl_Position = ModelViewProjectionMatrix * gl_Vertex;
#ifdef USESHADOWMAPORTHO
	ShadowMapTC = vec3(ShadowMapMatrix * gl_Position);
#endif
#ifdef USEREFLECTION
	ModelViewProjectionPosition = gl_Position;
#endif
}
#endif
#endif // VERTEX_SHADER

#ifdef FRAGMENT_SHADER
#if defined(MODE_DEFERREDGEOMETRY)
void main()
{
	vec2 tc = TexCoord;
#ifdef USEOFFSETMAPPING
	tc = OffsetMapping(tc, EyeVector);
#endif
	vec4 base = texture2D(Texture_Color, tc);
#ifdef USEALPHAKILL
	if (base.a < 0.5)
		discard;
#endif
	vec3 normalmap = texture2D(Texture_Normal, tc).rgb;
	vec4 gloss = texture2D(Texture_Gloss, tc);
#ifdef USEVERTEXTEXTUREBLEND
	vec2 tc2 = TexCoord2 + (tc - TexCoord);
	float blend = clamp(gl_Color.a * base.a * 2.0 - 0.5, 0.0, 1.0);
	normalmap = mix(texture2D(Texture_SecondaryNormal, tc2).rgb, normalmap, blend);
	gloss = mix(texture2D(Texture_SecondaryGloss, tc2), gloss, blend);
#endif
	vec3 n = normalize(normalmap - vec3(0.5));
	vec3 viewnormal = normalize(n.x * ViewVectorS + n.y * ViewVectorT + n.z * ViewVectorR);
	gl_FragColor = vec4(viewnormal * 0.5 + vec3(0.5), gloss.a);
}
#elif defined(MODE_DEFERREDLIGHTSOURCE)
void main()
{
	vec2 screentc = gl_FragCoord.xy * PixelToScreenTexCoord;
	vec3 position;
	position.z = ScreenToDepth.y / (texture2D(Texture_ScreenDepth, screentc).r + ScreenToDepth.x);
	position.xy = ModelViewPosition.xy * (position.z / ModelViewPosition.z);
	vec4 normalmap = texture2D(Texture_ScreenNormalMap, screentc);
	vec3 normal = normalize(normalmap.rgb - vec3(0.5));
	vec3 lightdir = normalize(LightPosition - position);
	vec3 cubevector = vec3(ViewToLight * vec4(position, 1.0));
	float fade = texture2D(Texture_Attenuation, vec2(length(cubevector), 0.0)).r;
	float diffuse = max(0.0, dot(normal, lightdir));
#ifdef USESPECULAR
	float specular = SpecularTerm(normal, lightdir, normalize(-position), SpecularPower * normalmap.a);
#else
	float specular = 0.0;
#endif
#ifdef USESHADOWMAPPING
	fade *= ShadowMapCompare(cubevector);
#endif
	vec3 diffuselight = (DeferredColor_Ambient + DeferredColor_Diffuse * diffuse) * fade;
#ifdef USESPECULAR
	vec3 specularlight = DeferredColor_Specular * specular * fade;
#else
	vec3 specularlight = vec3(0.0);
#endif
#ifdef USECUBEFILTER
	vec3 cubefilter = textureCube(Texture_Cube, cubevector).rgb;
	diffuselight *= cubefilter;
	specularlight *= cubefilter;
#endif
	gl_FragData[0] = vec4(diffuselight, 1.0);
	gl_FragData[1] = vec4(specularlight, 1.0);
}
#else
void main()
{
	vec2 tc = TexCoord;
#ifdef USEOFFSETMAPPING
	tc = OffsetMapping(tc, EyeVector);
#endif
	vec4 color = texture2D(Texture_Color, tc);
#ifdef USEALPHAKILL
	if (color.a < 0.5)
		discard;
#endif
	float basealpha = color.a;
	color.a *= Alpha;
#ifdef USECOLORMAPPING
	color.rgb += texture2D(Texture_Pants, tc).rgb * Color_Pants + texture2D(Texture_Shirt, tc).rgb * Color_Shirt;
#endif
	vec3 normalmap = texture2D(Texture_Normal, tc).rgb;
#if defined(USESPECULAR) || defined(USEDEFERREDLIGHTMAP)
	vec4 gloss = texture2D(Texture_Gloss, tc);
#endif
#ifdef USEGLOW
	vec3 glow = texture2D(Texture_Glow, tc).rgb;
#endif
#ifdef USEVERTEXTEXTUREBLEND
	vec2 tc2 = TexCoord2 + (tc - TexCoord);
	float blend = clamp(gl_Color.a * basealpha * 2.0 - 0.5, 0.0, 1.0);
	color.rgb = mix(texture2D(Texture_SecondaryColor, tc2).rgb, color.rgb, blend);
	color.a = 1.0;
	normalmap = mix(texture2D(Texture_SecondaryNormal, tc2).rgb, normalmap, blend);
# if defined(USESPECULAR) || defined(USEDEFERREDLIGHTMAP)
	gloss = mix(texture2D(Texture_SecondaryGloss, tc2), gloss, blend);
# endif
# ifdef USEGLOW
	glow = mix(texture2D(Texture_SecondaryGlow, tc2).rgb, glow, blend);
# endif
#endif
	vec3 surfacenormal = normalize(normalmap - vec3(0.5));
#ifdef USEREFLECTCUBE
	vec3 tangentreflect = reflect(-EyeVector, surfacenormal);
	vec3 modelreflect = tangentreflect.x * VectorS + tangentreflect.y * VectorT + tangentreflect.z * VectorR;
	color.rgb += texture2D(Texture_ReflectMask, tc).rgb
		* textureCube(Texture_ReflectCube, vec3(ModelToReflectCube * vec4(modelreflect, 0.0))).rgb;
#endif
	vec3 diffusetex = color.rgb;

#if defined(MODE_LIGHTSOURCE)
	vec3 lightnormal = normalize(LightVector);
# ifdef USEDIFFUSE
	color.rgb = diffusetex * (Color_Ambient + Color_Diffuse * max(0.0, dot(surfacenormal, lightnormal)));
# else
	color.rgb = diffusetex * Color_Ambient;
# endif
# ifdef USESPECULAR
	color.rgb += gloss.rgb * Color_Specular * SpecularTerm(surfacenormal, lightnormal, normalize(EyeVector), SpecularPower * gloss.a);
# endif
	color.rgb *= LightColor;
	color.rgb *= texture2D(Texture_Attenuation, vec2(length(CubeVector), 0.0)).r;
# ifdef USESHADOWMAPPING
	color.rgb *= ShadowMapCompare(CubeVector);
# endif
# ifdef USECUBEFILTER
	color.rgb *= textureCube(Texture_Cube, CubeVector).rgb;
# endif
#elif defined(MODE_FLATCOLOR)
	color.rgb = diffusetex * Color_Ambient;
#elif defined(MODE_VERTEXCOLOR)
	color.rgb = diffusetex * (Color_Ambient + gl_Color.rgb * Color_Diffuse);
#elif defined(MODE_LIGHTMAP)
	color.rgb = diffusetex * (Color_Ambient + texture2D(Texture_Lightmap, TexCoordLightmap).rgb * Color_Diffuse);
#elif defined(MODE_LIGHTDIRECTION) || defined(MODE_LIGHTDIRECTIONMAP_MODELSPACE) || defined(MODE_LIGHTDIRECTIONMAP_TANGENTSPACE)
# if defined(MODE_LIGHTDIRECTION)
	vec3 lightnormal = normalize(LightVector);
	vec3 lightcolor = LightColor;
# elif defined(MODE_LIGHTDIRECTIONMAP_MODELSPACE)
	vec3 deluxe = texture2D(Texture_Deluxemap, TexCoordLightmap).rgb * 2.0 - vec3(1.0);
	vec3 lightnormal = normalize(vec3(dot(deluxe, VectorS), dot(deluxe, VectorT), dot(deluxe, VectorR)));
	vec3 lightcolor = texture2D(Texture_Lightmap, TexCoordLightmap).rgb / max(0.25, lightnormal.z);
# else
	vec3 lightnormal = normalize(texture2D(Texture_Deluxemap, TexCoordLightmap).rgb * 2.0 - vec3(1.0));
	vec3 lightcolor = texture2D(Texture_Lightmap, TexCoordLightmap).rgb;
# endif
# ifdef USEDIFFUSE
	float diffuse = max(0.0, dot(surfacenormal, lightnormal));
#  ifdef USESPECULAR
	float specular = SpecularTerm(surfacenormal, lightnormal, normalize(EyeVector), SpecularPower * gloss.a);
	color.rgb = diffusetex * Color_Ambient + (diffusetex * Color_Diffuse * diffuse + gloss.rgb * Color_Specular * specular) * lightcolor;
#  else
	color.rgb = diffusetex * (Color_Ambient + Color_Diffuse * diffuse * lightcolor);
#  endif
# else
	color.rgb = diffusetex * Color_Ambient;
# endif
#endif

#ifdef USESHADOWMAPORTHO
	color.rgb *= ShadowMapCompare(ShadowMapTC);
#endif
#ifdef USEDEFERREDLIGHTMAP
	vec2 screentc = gl_FragCoord.xy * PixelToScreenTexCoord;
	color.rgb += diffusetex * texture2D(Texture_ScreenDiffuse, screentc).rgb * DeferredMod_Diffuse;
	color.rgb += gloss.rgb * texture2D(Texture_ScreenSpecular, screentc).rgb * DeferredMod_Specular;
#endif
#ifdef USEGLOW
	color.rgb += glow * Color_Glow;
#endif
#ifdef USEFOG
	color.rgb = FogVertex(color.rgb, EyeVectorModelSpaceFogPlaneVertexDist.xyz, EyeVectorModelSpaceFogPlaneVertexDist.w);
#endif
#ifdef USEREFLECTION
	vec4 iw = ScreenScaleRefractReflect * (1.0 / ModelViewProjectionPosition.w);
	vec2 safecoord = ModelViewProjectionPosition.xy * iw.zw + ScreenCenterRefractReflect.zw;
	vec2 reflectcoord = EdgeFadedCoord(Texture_Reflection, safecoord, safecoord + surfacenormal.xy * DistortScaleRefractReflect.zw);
	color.rgb = mix(color.rgb, texture2D(Texture_Reflection, reflectcoord).rgb * ReflectColor.rgb, ReflectColor.a);
#endif
	gl_FragColor = color;
}
#endif
#endif // FRAGMENT_SHADER

#endif // sections by mode
