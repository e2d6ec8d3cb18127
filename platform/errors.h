#pragma once
// The failures the system throws where a managed runtime would have raised its own: each is caught at the unit of
// work that logs and survives it.
#include <exception>
#include <stdexcept>
#include <string>

namespace qxn {

struct IndexError : std::out_of_range {  // an index, offset or length outside its array or data
  using std::out_of_range::out_of_range;
};
struct EofError : std::runtime_error {  // data ran out before a value was complete
  EofError() : std::runtime_error("EOF") {}
  using std::runtime_error::runtime_error;
};
struct FormatError : std::runtime_error {  // data in the wrong format
  using std::runtime_error::runtime_error;
};
struct NullError : std::runtime_error {  // a missing object where one is needed
  using std::runtime_error::runtime_error;
};
struct ArithmeticError : std::runtime_error {  // division by zero
  using std::runtime_error::runtime_error;
};
struct ArgumentError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
struct StateError : std::logic_error {  // an operation at the wrong time or on the wrong thread
  using std::logic_error::logic_error;
};
struct KindError : std::runtime_error {  // an object of the wrong kind
  using std::runtime_error::runtime_error;
};

// The text of a caught failure, for its log line.
inline std::string errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "loi khong ro";
  }
}

}  // namespace qxn
