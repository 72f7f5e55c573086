// The viewer application's test fixture lives with the other test helpers.
#pragma once

#include "support/ViewerApp.h"
