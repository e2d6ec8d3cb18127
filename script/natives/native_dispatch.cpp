// The native registry is header-only (script/natives/native_dispatch.h) so that the VM reaches it without linking
// the natives' library; the natives' own sources add their handlers to it.
#include "script/natives/native_dispatch.h"
