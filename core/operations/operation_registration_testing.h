// FOR TESTS ONLY: the registration tables are process-wide and tests share
// one process. Nothing in the library calls this.
#pragma once

// Empties the device-type table, the pair table and the creator list. The
// class-wide operation lists are not touched.
void ResetOperationRegistrationForTesting();
