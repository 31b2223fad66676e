// Defines the identifiers that the generated header declares.

#include <windows.h>

#include <oaidl.h>

// From here on, DEFINE_GUID defines.
#include <initguid.h>

#include "quillbox_idl.h"
