#include "operations/Extract.h"
