#include "PluginHarness.h"
