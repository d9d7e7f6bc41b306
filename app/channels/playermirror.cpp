/*
 * Reads one player value through a member function pointer, and signals a change only when the
 * copy takes another value.
 */
#include "playermirror.h"

PlayerMirror::PlayerMirror(const MediaPlayer &player, Reading reading, QObject *parent)
    : QObject(parent), m_player(&player), m_reading(reading), m_value((player.*reading)())
{ }

void PlayerMirror::catchUp()
{
    if (m_player)
        choose((m_player->*m_reading)());
}

void PlayerMirror::choose(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    emit changed();
}
