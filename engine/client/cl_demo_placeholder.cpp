// Placeholder demo recording and the demo loop until demos land: nothing is
// written and no next demo starts.
#include "client/client.h"

void CL_Demo_WriteMessage() {}
void CL_Demo_StartNext() {}
