#include "operations/Search.h"
