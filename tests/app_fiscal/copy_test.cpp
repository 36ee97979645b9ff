#include "fiscal_fixture.h"
