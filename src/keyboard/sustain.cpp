/*
 * Keeps the pedals that are down and the holds released under them in two vectors without
 * duplicates, each searched linearly. lift empties holds_ only when it removes the last pedal.
 */
#include "keyboard/sustain.h"

#include <algorithm>

namespace varnel::keyboard {

bool Sustain::isDown(Pedal pedal) const { return std::find(pedals_.begin(), pedals_.end(), pedal) != pedals_.end(); }

void Sustain::press(Pedal pedal) {
    if (!isDown(pedal)) pedals_.push_back(pedal);
}

std::vector<Sustain::Hold> Sustain::lift(Pedal pedal) {
    const auto at = std::find(pedals_.begin(), pedals_.end(), pedal);
    if (at == pedals_.end()) return {};
    pedals_.erase(at);
    // While another pedal is still down, the held notes go on sounding.
    if (!pedals_.empty()) return {};
    std::vector<Hold> ended;
    ended.swap(holds_);
    return ended;
}

bool Sustain::holdBack(Hold hold) {
    if (pedals_.empty()) return false;
    if (!heldBack(hold)) holds_.push_back(hold);
    return true;
}

void Sustain::forget(Hold hold) {
    const auto at = std::find(holds_.begin(), holds_.end(), hold);
    if (at != holds_.end()) holds_.erase(at);
}

bool Sustain::heldBack(Hold hold) const { return std::find(holds_.begin(), holds_.end(), hold) != holds_.end(); }

}  // namespace varnel::keyboard
