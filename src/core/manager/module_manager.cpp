#include "core/manager/module_manager.h"
