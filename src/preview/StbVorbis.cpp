// stb_vorbis's code (Debian's libstb-dev ships it as source), compiled once into the preview layer.
#define QM_STB_VORBIS_CODE 1
#include "preview/StbVorbis.h"
