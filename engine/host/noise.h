// Procedural noise from the C library's random generator: two square
// fractal generators that fill byte grids (tiling seamlessly) and a 4D value
// noise.
#pragma once

// size and startgrid are powers of two; the output gets values 0 to 255.
void Noise_Fractal2D(unsigned char* out, int size, int startgrid);
// The same steps straight on the bytes, without normalising: 0 to 247.
void Noise_Fractal2DQuick(unsigned char* out, int size, int startgrid);
// Linear value noise in [-1, 1]; repeats every 256 units on each axis.
float Noise_Value4D(float x, float y, float z, float w);
