// A GL stand-in for tests without a context: every entry variable the
// engine calls is pointed at a recorder that logs the call's name and
// arguments (pointers as their addresses) and returns 0, buffer and
// framebuffer names count up from 1, and glGetError returns the error a test queued.
#pragma once
#include <string>
#include <vector>

struct GLCall {
  std::string name;
  std::vector<double> args;
};

// Points every entry at its recorder, sets the capabilities of a driver
// with multitexture, combine, buffer objects, framebuffer objects, cube,
// 3D and rectangle textures, and selects the render path.
void GLRecorder_Install(int renderpath);
// GL_Backend_Init once per process, then GL_Backend_Start; the log is cleared after.
void GLRecorder_StartBackend(int renderpath);
void GLRecorder_Clear();
const std::vector<GLCall>& GLRecorder_Calls();
// The calls of that name, in order.
std::vector<GLCall> GLRecorder_Named(const std::string& name);
// One line per call, "name a b c", numbers as %g.
std::string GLRecorder_Text();
// What glIsEnabled answers (default 1), and the next glGetError's result.
extern unsigned char gl_recorder_isenabled;
extern unsigned int gl_recorder_error;

struct GLBufferObjectInfo;
// The back-end's record of a buffer object, or null.
const GLBufferObjectInfo* GLRecorder_BufferInfo(int object);
// Shuts the back-end down and clears every entry and capability again.
void GLRecorder_Stop();
