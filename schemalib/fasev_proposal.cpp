/*
 * fasev_proposal: proposed properties, base classes and classes (see
 * fasev_proposal.h).
 */
#include "fasev_proposal.h"
