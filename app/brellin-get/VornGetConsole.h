#pragma once

// What brellin-get needs of its terminal or console, per platform.
namespace VornGetConsole {

// Ctrl+C (and a termination request) asks the batch to stop, so that downloads resume later; a closed
// output pipe never kills the program. On Windows the console also takes UTF-8 and the cursor movements.
void Install();
// The terminal's width in columns; COLUMNS, else 80, when the system cannot tell.
int Columns();

} // namespace VornGetConsole
