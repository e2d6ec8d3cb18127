// The native functions register their handlers into the VM's registry (script/native_dispatch.h); the VM reaches
// the registry without linking this library.
#include "script/native_dispatch.h"
