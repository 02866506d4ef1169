#include "module/adventure.h"

#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "hostlink/hooks.h"
#include "hostlink/player.h"
#include "module/entry.h"
#include "platform/runtime/files.h"
#include "platform/runtime/random.h"
#include "support/helpers.h"
#include "support/multitasker.h"

namespace module {

namespace {

using door::Print;
using door::PrintLine;
using hostlink::playerRecord;

const int16_t Points[15] = {0, 14, 12, 10, 8, 9, 7, 3, 6, 5, 4, 2, 1, 13, 11};

struct Mishap {
    const char* item;
    const char* news;
};
const Mishap Mishaps[3] = {
    {"a Baby Pudwick doll with diarreah",
     " `0got dumped on by Baby Pudwick in `$Sploshner's `0show."},
    {"a 10 gallon water gun", " `0got DRENCHED with water in `$Sploshner's `0show."},
    {"a huge can of cottage cheese",
     " `0got Cottage Cheese dumped over their head by `$Sploshner."},
};

void Empty() { PrintLine(""); }

// First character of a typed line, upper-cased; a blank for an empty line.
char Answer(const rt::String& line) {
    char c = line.empty() ? ' ' : line[0];
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// The low 16 bits of the typed number, as a signed value.
int16_t Choice(const rt::String& line) {
    return int16_t(uint16_t(uint32_t(support::TextToInt(line))));
}

void Top() {
    door::ClearScreen();
    door::GotoXY(1, 5);
}

bool TicketScreen() {
    Top();
    Empty();
    Empty();
    PrintLine("   `@WARNING:  `0You are about to be seated in a SPLATTER ZONE!  By the purchase");
    PrintLine("of a Sploshner performance you are voluntarily placing yourself in an area");
    PrintLine("subject to a variety of sloppy, flying debris.");
    Empty();
    PrintLine("   Be advised that at anytime you could find yourself in the path of airborne");
    PrintLine("watermelon chunks, lettuce leaves, olives, etc.");
    Empty();
    Empty();
    Print("FYI: You have ");
    Print(support::IntToText(playerRecord.forestFights()));
    PrintLine(" forest fights left.");
    Empty();
    Print("This ticket will cost you 3 forest fights.  Buy it? ");
    char answer = Answer(door::ReadLine());
    if (answer == 'Y' && playerRecord.forestFights() >= TicketPrice) {
        hostlink::AddForestFights(-TicketPrice);
        return true;
    }
    return false;
}

// The show, until the caller says Y or N; returns that letter.
char ShowScene() {
    for (;;) {
        Top();
        PrintLine("`0   You enter the giant room where you are going to see the World's greatest");
        PrintLine(
            "comedian... `2Sploshner`0.  You have been waiting your whole life for this moment.");
        PrintLine("You can't help but notice that this room has been \"prepared\" for his show");
        PrintLine("here tonight... plastic everywhere.");
        Empty();
        PrintLine("You quickly grab a seat and wait for the show to begin...");
        Empty();
        PrintLine("Soon he comes out and the first thing out of his mouth is...");
        PrintLine("`%\"You BETTER have your plastic up!\"");
        Empty();
        Empty();
        PrintLine("`0  The show begins and everyone is wet or slimed within 5 minutes.  Then.. OH");
        PrintLine("NO... He asked you to come up on stage and help him.");
        Empty();
        Empty();
        Print("`2Help him out?  `#Y`3/`#N`0?`% ");
        char answer = Answer(door::ReadLine());
        if (answer == 'Y' || answer == 'N') return answer;
    }
}

void StageBriefing() {
    Top();
    PrintLine("`2GREAT!  `0You climb the stairs and aproach Sploshner.");
    Empty();
    PrintLine("Your mission is to help me make the best damn SMACKING pies.  And when I say");
    PrintLine("Smacking Pies, I mean ones that have the consistency of perfection... Ones");
    PrintLine("that go OUT and UP when they are smacked, not OUT and DOWN.");
    Empty();
    PrintLine("They must contain not only the consistency, but the smackability.");
    PrintLine("Does it separate when smacked and go in a wide area or does it stick up all");
    PrintLine("together in a big glob?");
    Empty();
    PrintLine("These are the things you must consider when making pies.  The better your");
    PrintLine("consistency and smackability, the more you will be rewarded.");
    Empty();
    Empty();
    Print("Press any key to begin... ");
    door::GetKey();
}

void IngredientMenu(int16_t& c1, int16_t& c2, int16_t& c3) {
    door::ClearScreen();
    PrintLine("`@Here are the items you may use.");
    Empty();
    PrintLine("`0Pick only 3!");
    Empty();
    Empty();
    PrintLine("      `91: `$Diaper Cotton    `9   8: `$Eggs");
    PrintLine("      `92: `$Baked Beans      `9   9: `$Watermelon Inners");
    PrintLine("      `93: `$Cottage Cheese   `9  10: `$Ketchup");
    PrintLine("      `94: `$Water            `9  11: `$Toothpaste");
    PrintLine("      `95: `$Beer             `9  12: `$Lettuce");
    PrintLine("      `96: `$Apple Sauce      `9  13: `$Cream Corn");
    PrintLine("      `97: `$Peanut Butter    `9  14: `$Grape Jelly");
    Empty();
    Print("`0What is your `2first `0choice? `%");
    c1 = Choice(door::ReadLine());
    Empty();
    Print("`0What is your `2second `0choice? `%");
    c2 = Choice(door::ReadLine());
    Empty();
    Print("`0What is your `2third `0choice? `%");
    c3 = Choice(door::ReadLine());
    door::ClearScreen();
}

void Wait(uint16_t ms) { support::DelayMs(ms); }

[[noreturn]] void MakePie() {
    int16_t c1, c2, c3;
    IngredientMenu(c1, c2, c3);
    Empty();
    Empty();
    PrintLine("`@One moment while I create the pie.");
    Empty();
    Wait(1500);
    int16_t score = PieScore(c1, c2, c3);

    PrintLine("`0Done.");
    Empty();
    Wait(1000);
    PrintLine("You place all the food in between the patented pans....");
    Wait(1000);
    Empty();
    PrintLine("Then you reach for the tool that is not a slicer...");
    Wait(1000);
    PrintLine("                                 ...not a dicer");
    Wait(1000);
    PrintLine("                                 ...not a chopper or a hopper");
    Wait(1000);
    PrintLine("                        ...What the hell could it possibly be?");
    Wait(1000);
    Empty();
    PrintLine("`@SLEDGE O' Matic!");
    Empty();
    PrintLine("`$Smack.. there goes the food.");
    Empty();

    if (score == 1) {
        PrintLine("`0According to your mixture, your pie just didn't work.  Most likely too");
        PrintLine("much of 1 ingredient most likely.");
        Empty();
        PrintLine("You lose `@3 `0charm.");
        playerRecord.charm(CharmAfterFailedPie(playerRecord.charm()));
    } else {
        PrintLine("`0Good, it went OUT & UP.  Great smackability.");
        Empty();
        int32_t reward = PieReward(playerRecord.expMultiplier(), score);
        // Saved before the caller is told: a hang-up in the line must not lose a reward the
        // caller has seen.
        hostlink::AddExperience(reward);
        hostlink::SaveAfterReward();
        Print("You recieve `@");
        Print(support::IntToText(reward));
        PrintLine("`0 EXP.");
    }
    Empty();
    PrintLine("`8");
    Print("Press any key...");
    door::GetKey();
    ShowClosingScreen();
}

[[noreturn]] void MishapScene() {
    int item = int(rt::Random(3)) + 1;
    Top();
    PrintLine("`@Oh No.... `0You shouldn't ought to have done that.");
    Empty();
    Print("He gets upset and pulls out `2");
    Print(MishapItemText(item));
    PrintLine(".`#");
    Empty();
    PrintLine("The show is over for you.");
    Empty();
    Empty();
    Empty();
    PrintLine("`2Press any key...");
    door::GetKey();

    rt::TextFile news;
    news.Assign(NewsFile);
    news.Append();
    // The entry and its separator in one write: on a full disk both are there or neither. Every
    // player reads the news on a terminal: the caller's name goes in without its control bytes
    // (the host game's colour codes in it are its own and stay).
    news.WriteLn("  `0" + support::PlainText(door::GetAlias()).str() + MishapNewsText(item) +
                 "\r\n" + NewsSeparator);
    news.Close();
    ShowClosingScreen();
}

}  // namespace

int16_t IngredientPoints(int16_t number) {
    return number >= 1 && number <= 14 ? Points[number] : 0;
}

int16_t PieScore(int16_t c1, int16_t c2, int16_t c3) {
    int16_t score = 0;
    if (c1 == PieBonusCode) score += 100;
    score += IngredientPoints(c1);
    score += IngredientPoints(c2);
    score += IngredientPoints(c3);
    bool allSame = c1 == c2 && c2 == c3;
    if (allSame && (c1 == 1 || c1 == 12 || c1 == 7)) score = 1;
    return score;
}

int32_t PieReward(int16_t expMultiplier, int16_t pieScore) {
    return int32_t(expMultiplier) * int32_t(pieScore) * int32_t(pieScore);
}

int16_t CharmAfterFailedPie(int16_t charm) { return support::SaturatingAdd16(charm, -CharmLoss); }

const char* MishapItemText(int item) {
    return item >= 1 && item <= 3 ? Mishaps[item - 1].item : "";
}
const char* MishapNewsText(int item) {
    return item >= 1 && item <= 3 ? Mishaps[item - 1].news : "";
}

void RunAdventure() {
    door::SetProgramName(ProgramName);
    door::SetProgramVersion(ProgramVersion);
    door::SetMinutesLeft(AdventureMinutes);
    hostlink::StartSession();
    door::SetMinutesLeft(AdventureMinutes);
    hostlink::LoadPlayer();

    if (!TicketScreen()) ShowClosingScreen();
    if (ShowScene() == 'Y') {
        StageBriefing();
        MakePie();
    }
    MishapScene();
}

}  // namespace module
