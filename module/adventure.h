// The comedy show: the ticket, the show scene, the stage, the pie and its reward or charm loss,
// or the mishap written to the host game's news file.
#pragma once

#include <cstdint>

namespace module {

inline constexpr int16_t TicketPrice = 3;  // forest fights
inline constexpr int32_t AdventureMinutes = 15;
inline constexpr int16_t PieBonusCode = 4821;  // as first choice adds 100
inline constexpr int16_t CharmLoss = 3;
inline constexpr const char* NewsFile = "lognow.txt";

// Points of an ingredient number; 0 outside 1..14.
int16_t IngredientPoints(int16_t number);
// The pie's score from the three choices: a score of exactly 1 is a failed pie.
int16_t PieScore(int16_t choice1, int16_t choice2, int16_t choice3);
// The experience for a good pie: expMultiplier x score x score as the true product. In 32 bits
// it cannot overflow (at most 32767 x 141 x 141); the old 16-bit form turned good pies negative.
int32_t PieReward(int16_t expMultiplier, int16_t pieScore);
// Charm after a failed pie, held at -32768 instead of wrapping round to 32766.
int16_t CharmAfterFailedPie(int16_t charm);

// The mishap items, 1 to 3: what is pulled out, and the news text after the alias.
const char* MishapItemText(int item);
const char* MishapNewsText(int item);
// The second news line (untranslated colour codes).
inline constexpr const char* NewsSeparator =
    "`.                                `2-`0=`2-`0=`2-`0=`2-";

// The whole adventure; ends in ShowClosingScreen (or through the door layer's failure exit).
[[noreturn]] void RunAdventure();

}  // namespace module
