// The 8259A interrupt controllers' ports and command bits: one set of names for the controller
// model, the BIOS and keyboard handlers, boot and the interrupt-driven UART driver. Two
// controllers as on an AT: the master (IRQ 0..7) and the slave (IRQ 8..15) on its line 2.
#pragma once

#include <cstdint>

namespace pc {

// Ports: the command port (+0: ICW1, OCW2, OCW3; reads IRR or ISR) and the mask port (+1: IMR,
// and ICW2..ICW4 while initialising).
constexpr uint16_t PicMasterCommand = 0x20, PicMasterMask = 0x21;
constexpr uint16_t PicSlaveCommand = 0xA0, PicSlaveMask = 0xA1;
constexpr uint16_t PicMaskOffset = 1;  // the mask port from the command port
constexpr uint16_t PicPortCount = 2;

constexpr int PicLines = 8;        // lines per controller
constexpr int PicCascadeLine = 2;  // the master's line the slave drives
constexpr uint8_t PicCascadeBit = 1u << PicCascadeLine;
constexpr uint8_t PicMasterBase = 0x08;  // ICW2 as the BIOS programs it: IRQ 0..7 -> 08h..0Fh
constexpr uint8_t PicSlaveBase = 0x70;   // IRQ 8..15 -> 70h..77h
constexpr uint8_t PicBaseMask = 0xF8;    // ICW2's bits that name the base; 2..0 are the line

// A mask, request or in-service bit of line n (0..7) of one controller.
constexpr uint8_t PicLineBit(int n) { return uint8_t(1u << (n & 7)); }

// ICW1 (command port, bit 4 set): starts initialisation.
constexpr uint8_t PicIcw1 = 0x10;
constexpr uint8_t PicIcw1Single = 0x02;  // no cascade: no ICW3
constexpr uint8_t PicIcw1NeedIcw4 = 0x01;
// ICW4.
constexpr uint8_t PicIcw4AutoEoi = 0x02;

// OCW2 (command port, bits 4..3 clear): the command in bits 7..5, the line in bits 2..0.
constexpr int PicOcw2CommandShift = 5;
constexpr uint8_t PicOcw2LineMask = 0x07;
constexpr uint8_t PicOcw2NonSpecificEoi = 1, PicOcw2SpecificEoi = 3,
                  PicOcw2RotateNonSpecificEoi = 5, PicOcw2RotateSpecificEoi = 7;
// The non-specific end of interrupt as a whole byte, what a handler writes.
constexpr uint8_t PicEndOfInterrupt = PicOcw2NonSpecificEoi << PicOcw2CommandShift;

// OCW3 (command port, bit 3 set, bit 4 clear): with bit 1 set, bit 0 picks what reads of the
// command port return.
constexpr uint8_t PicOcw3 = 0x08;
constexpr uint8_t PicOcw3ReadRegister = 0x02, PicOcw3Isr = 0x01;
constexpr uint8_t PicReadIrr = PicOcw3 | PicOcw3ReadRegister;               // 0Ah
constexpr uint8_t PicReadIsr = PicOcw3 | PicOcw3ReadRegister | PicOcw3Isr;  // 0Bh

}  // namespace pc
