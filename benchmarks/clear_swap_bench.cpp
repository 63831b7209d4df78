// The ceiling of a window's frame rate on this machine: a bare loop of
// colour and depth clears and buffer swaps through SDL 1.2 and the same GL
// driver the engine uses, at a given size, for a given time. Prints
// "clear-and-swap <w>x<h>: <frames> frames <seconds> seconds <fps> fps".
#include <SDL.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const int width = argc > 1 ? atoi(argv[1]) : 640;
  const int height = argc > 2 ? atoi(argv[2]) : 480;
  const double seconds = argc > 3 ? atof(argv[3]) : 5;
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  if (!SDL_SetVideoMode(width, height, 0, SDL_OPENGL)) {
    fprintf(stderr, "SDL_SetVideoMode: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  using ClearColor = void (*)(float, float, float, float);
  using Clear = void (*)(unsigned int);
  using Finish = void (*)();
  auto clear_color = reinterpret_cast<ClearColor>(SDL_GL_GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear"));
  auto finish = reinterpret_cast<Finish>(SDL_GL_GetProcAddress("glFinish"));
  if (!clear_color || !clear || !finish) {
    fprintf(stderr, "no GL entry points\n");
    SDL_Quit();
    return 1;
  }
  const Uint32 start = SDL_GetTicks();
  const Uint32 limit = static_cast<Uint32>(seconds * 1000);
  long frames = 0;
  Uint32 now = start;
  while ((now = SDL_GetTicks()) - start < limit) {
    clear_color(static_cast<float>(frames & 1), 0, 0, 1);
    clear(0x4100);  // colour and depth
    SDL_GL_SwapBuffers();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    frames++;
  }
  finish();
  const double elapsed = (SDL_GetTicks() - start) / 1000.0;
  printf("clear-and-swap %dx%d: %ld frames %.3f seconds %.1f fps\n", width, height, frames, elapsed,
         elapsed > 0 ? frames / elapsed : 0);
  SDL_Quit();
  return 0;
}
