// Console drawing: the pull-down console with its edit line, the notify
// lines at the top of the view and the chat area with the chat input line,
// word-wrapped to the virtual screen at draw time.
#pragma once

// The pull-down console covering that many rows of the virtual screen
// (nothing for 0 or less).
void Con_DrawFull(float rows);
// Notify lines, chat area and chat input line, when the console is not down.
void Con_DrawNotifyArea();
// The console edit line, while the console is open.
void Con_DrawInputLine();
// Rows a notify rectangle needed; masks select lines as the console store keeps them.
int Con_DrawNotifyRect(int requiredmask, int excludedmask, float maxage, float x, float y, float width,
                       float height, float fontsize, float alignx, float aligny, const char* continuation);
// 2D units of the console drawn this frame, 0 when none.
extern float con_vislines;
