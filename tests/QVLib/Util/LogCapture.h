// Moved to the shared test support; kept so older includes still build.
#pragma once
#include "support/LogCapture.h"
