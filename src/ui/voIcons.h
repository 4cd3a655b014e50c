// The program's pictures: the 16 x 16 icons of the image list (by index) and the
// product picture, drawn from SVG sources compiled in as Qt resources.
#pragma once

#include <QIcon>
#include <QPixmap>

// The icon list: 0 running, 1 success, 2 failure, 3 Open, 4 New, 5 Save, 6 Save As,
// 7 Check Update, 8 Help, 9 Home, 10 Support, 11 About, 14 Config. Other indexes
// give a null icon.
QIcon voIcon(int Index);
// The product picture at Size x Size pixels.
QPixmap voProductPicture(int Size);
// The product picture as the windows' icon.
QIcon voProductIcon();
