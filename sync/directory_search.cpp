// The search itself is the platform's; the filter is in the header.
#include "sync/directory_search.h"
