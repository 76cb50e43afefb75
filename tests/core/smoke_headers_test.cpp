#include <gtest/gtest.h>

#include "core/manager/module_manager.h"
