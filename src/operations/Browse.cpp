#include "operations/Browse.h"
