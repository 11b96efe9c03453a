#include "operations/OpenItem.h"
