/*
 * fasev_proposal_position: member positions in proposed classes (see
 * fasev_proposal.h).
 */
#include "fasev_proposal.h"
