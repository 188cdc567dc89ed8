#pragma once
// Resource ids shared by the resource script and the code that loads them. Explorer shows the icon group with
// the lowest id as the program's icon.
#define VEXTO_ICON_ID 1
