// The Win32 platform layer's start-up (filled in as the layer grows).
#include <windows.h>
