/*
 * Translates an X key symbol into a virtual-key code, by arithmetic for letters, digits and
 * function keys and by a table search for the rest.
 */
#include "platform/input/virtual_keys.h"

#include <X11/keysym.h>

namespace platform::window {
namespace {

struct KeyMapping {
    KeySym symbol;
    WPARAM virtualKey;
};

// Several symbols may share one code, such as the left and right Shift keys or the main and keypad
// Enter. A symbol must stand here only once, as the first match wins.
constexpr KeyMapping mappings[] = {
    {XK_BackSpace, VK_BACK}, {XK_Tab, VK_TAB},      {XK_Return, VK_RETURN}, {XK_KP_Enter, VK_RETURN},
    {XK_Escape, VK_ESCAPE},  {XK_space, VK_SPACE},  {XK_Prior, VK_PRIOR},   {XK_KP_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},      {XK_KP_Next, VK_NEXT}, {XK_End, VK_END},       {XK_KP_End, VK_END},
    {XK_Home, VK_HOME},      {XK_KP_Home, VK_HOME}, {XK_Left, VK_LEFT},     {XK_KP_Left, VK_LEFT},
    {XK_Up, VK_UP},          {XK_KP_Up, VK_UP},     {XK_Right, VK_RIGHT},   {XK_KP_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},      {XK_KP_Down, VK_DOWN}, {XK_Insert, 0x2D},      {XK_KP_Insert, 0x2D},
    {XK_Delete, 0x2E},       {XK_KP_Delete, 0x2E},  {XK_Shift_L, 0x10},     {XK_Shift_R, 0x10},
    {XK_Control_L, 0x11},    {XK_Control_R, 0x11},  {XK_Alt_L, 0x12},       {XK_Alt_R, 0x12},
    {XK_Pause, 0x13},        {XK_Caps_Lock, 0x14},  {XK_Print, 0x2C},       {XK_Menu, 0x5D},
    {XK_KP_Multiply, 0x6A},  {XK_KP_Add, 0x6B},     {XK_KP_Subtract, 0x6D}, {XK_KP_Decimal, 0x6E},
    {XK_KP_Divide, 0x6F},    {XK_Num_Lock, 0x90},   {XK_Scroll_Lock, 0x91},
};

}  // namespace

WPARAM virtualKeyFromKeysym(KeySym symbol) {
    // Both letter cases give the capital's code: XK_q and XK_Q both become 'Q'.
    if (symbol >= XK_a && symbol <= XK_z) return 'A' + (symbol - XK_a);
    if (symbol >= XK_A && symbol <= XK_Z) return 'A' + (symbol - XK_A);
    if (symbol >= XK_0 && symbol <= XK_9) return '0' + (symbol - XK_0);
    // The offset works because both sides number these keys without gaps: XK_KP_5 becomes 0x65.
    if (symbol >= XK_KP_0 && symbol <= XK_KP_9) return 0x60 + (symbol - XK_KP_0);
    if (symbol >= XK_F1 && symbol <= XK_F24) return VK_F1 + (symbol - XK_F1);
    for (const KeyMapping& mapping : mappings) {
        if (mapping.symbol == symbol) return mapping.virtualKey;
    }
    return 0;
}

}  // namespace platform::window
