#pragma once
// A linked GLSL ES program. GL thread only.
#include <string>

namespace qxn::platform {

class GlShaderProgram {
 public:
  // Compiles and links; throws std::runtime_error with the compiler's log on failure.
  GlShaderProgram(const std::string& vertexSource, const std::string& fragmentSource);
  ~GlShaderProgram();
  GlShaderProgram(const GlShaderProgram&) = delete;
  GlShaderProgram& operator=(const GlShaderProgram&) = delete;

  void use() const;
  int attribute(const char* name) const;  // -1 when absent
  int uniform(const char* name) const;    // -1 when absent
  unsigned id() const { return program_; }

 private:
  unsigned program_ = 0;
};

}  // namespace qxn::platform
