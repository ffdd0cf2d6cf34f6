#pragma once

// Registers the compiled-in scripts, icons and style sheet. The resources live
// in a static library, so something must reference them before first use; safe
// to call more than once.
void initPavonaResources();
