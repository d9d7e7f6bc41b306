#pragma once

#include <Qt>

// The logical keys of a remote control as Qt names them, shared by every key handler of the
// interface (QML controls and the C++ screen states alike).
namespace tvkeys {

// Enter, Numpad Enter (Qt::Key_Enter with the keypad modifier), Space and Select activate the
// focused control.
[[nodiscard]] constexpr bool isActivation(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select;
}

// Enter, Select and Numpad Enter: the keys that choose a row of a list (Space does not).
[[nodiscard]] constexpr bool isSelect(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}

// Escape, Go Back and Browser Back.
[[nodiscard]] constexpr bool isBack(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Back;
}

// Guide and Info: the keys that open the programme guide.
[[nodiscard]] constexpr bool isGuide(int key)
{
    return key == Qt::Key_Guide || key == Qt::Key_Info;
}

// Page Up and Page Down, which keyboards and many remotes deliver for the channel keys, as
// Channel Up and Channel Down; any other key as it is.
[[nodiscard]] constexpr int asChannelKey(int key)
{
    return key == Qt::Key_PageUp ? Qt::Key_ChannelUp : key == Qt::Key_PageDown ? Qt::Key_ChannelDown : key;
}

[[nodiscard]] constexpr bool isArrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

} // namespace tvkeys
