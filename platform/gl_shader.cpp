/*
 * Builds a GLSL ES program from two source strings and looks up its attribute and uniform
 * locations. Each stage goes through compile(), then the constructor links the two. A failed
 * compile or link deletes the GL objects made so far and throws with the driver's log, so a
 * constructed object holds a linked program.
 */
#include "platform/gl_shader.h"

#include <GLES2/gl2.h>

#include <stdexcept>
#include <vector>

namespace qxn::platform {
namespace {

GLuint compile(GLenum kind, const std::string& source) {
  GLuint s = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
    // At least one zeroed byte, so log.data() is a valid empty string even when the driver has no
    // log.
    std::vector<char> log(static_cast<size_t>(len > 1 ? len : 1));
    glGetShaderInfoLog(s, static_cast<GLsizei>(log.size()), nullptr, log.data());
    glDeleteShader(s);
    throw std::runtime_error(std::string("shader: ") + log.data());
  }
  return s;
}

}  // namespace

GlShaderProgram::GlShaderProgram(const std::string& vertexSource, const std::string& fragmentSource) {
  GLuint vs = compile(GL_VERTEX_SHADER, vertexSource);
  GLuint fs;
  try {
    fs = compile(GL_FRAGMENT_SHADER, fragmentSource);
  } catch (...) {
    glDeleteShader(vs);
    throw;
  }
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  glLinkProgram(program_);
  // A shader still attached to a program is only marked for deletion here and goes away with the
  // program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetProgramiv(program_, GL_INFO_LOG_LENGTH, &len);
    std::vector<char> log(static_cast<size_t>(len > 1 ? len : 1));
    glGetProgramInfoLog(program_, static_cast<GLsizei>(log.size()), nullptr, log.data());
    glDeleteProgram(program_);
    program_ = 0;
    throw std::runtime_error(std::string("shader link: ") + log.data());
  }
}

GlShaderProgram::~GlShaderProgram() {
  if (program_) glDeleteProgram(program_);
}

void GlShaderProgram::use() const { glUseProgram(program_); }

int GlShaderProgram::attribute(const char* name) const { return glGetAttribLocation(program_, name); }

int GlShaderProgram::uniform(const char* name) const { return glGetUniformLocation(program_, name); }

}  // namespace qxn::platform
