// Stand-in for the back-end's current matrices and shader hook until the
// back-end defines them.
float gl_modelview16f[16], gl_modelviewprojection16f[16];
void (*r_shader_set_matrices)(const float* modelviewprojection16, const float* modelview16);
