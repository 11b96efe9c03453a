#include "operations/Replace.h"
