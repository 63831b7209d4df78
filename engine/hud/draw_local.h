// What the files of the 2D module share among themselves.
#pragma once

struct TexturePool;
struct RenderTexture;

// The 2D texture pool; null while the module is stopped.
TexturePool* Draw_TexturePool();
void Draw_Start();
void Draw_Shutdown();
void Draw_NewMap();
