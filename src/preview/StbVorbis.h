// stb_vorbis as the preview builds it: from memory only, float samples only (their conversion to 16 bits
// is ours, clamped), its declarations without its code.
#pragma once

#define STB_VORBIS_NO_STDIO 1
#define STB_VORBIS_NO_PUSHDATA_API 1
#define STB_VORBIS_NO_INTEGER_CONVERSION 1
#define STB_VORBIS_MAX_CHANNELS 16  // the sound's own bound (kMaxChannels)
#ifndef QM_STB_VORBIS_CODE
#define STB_VORBIS_HEADER_ONLY 1
#endif
#include <stb/stb_vorbis.h>
