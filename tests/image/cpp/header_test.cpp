#include "dalk.h"
