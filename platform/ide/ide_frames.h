/* The frames between the window program and kestrel-ide-bridge.exe, the
 * program inside Wine that talks to the IDE's window for it. Plain C: the
 * bridge is built with another compiler and includes this header too.
 * docs/ide-link.md describes the format for writers of other bridges.
 *
 * Every frame: u32 length, then `length` bytes: u8 type and the type's
 * fields. All integers little-endian. */
#ifndef KESTREL_IDE_FRAMES_H
#define KESTREL_IDE_FRAMES_H

#define KESTREL_IDE_PROTOCOL_VERSION 1u

/* Bounds of the length field: a frame holds at least its type byte. */
#define KESTREL_IDE_MIN_LENGTH 1u
#define KESTREL_IDE_MAX_LENGTH 65536u
/* The program's requests are small; the bridge takes nothing longer. */
#define KESTREL_IDE_MAX_REQUEST_LENGTH 64u

/* Bridge to program. */
#define KESTREL_IDE_READY 0x01u    /* u32 version, u64 window */
#define KESTREL_IDE_RESULT 0x02u   /* u32 request, u32 status, u64 value */
#define KESTREL_IDE_COPYDATA 0x03u /* u32 exchange, u64 sender, u64 code, u32 byteCount, data */

/* Program to bridge. */
#define KESTREL_IDE_SEND 0x81u  /* u32 request, u64 window, u32 message */
#define KESTREL_IDE_POST 0x82u  /* u32 request, u64 window, u32 message */
#define KESTREL_IDE_FOCUS 0x83u /* u32 request, u64 window */
#define KESTREL_IDE_REPLY 0x84u /* u32 exchange, u64 value */

/* Lengths (type byte included) of the fixed frames, and of COPYDATA
 * without its data. */
#define KESTREL_IDE_READY_LENGTH 13u
#define KESTREL_IDE_RESULT_LENGTH 17u
#define KESTREL_IDE_COPYDATA_HEAD 25u
#define KESTREL_IDE_SEND_LENGTH 17u
#define KESTREL_IDE_POST_LENGTH 17u
#define KESTREL_IDE_FOCUS_LENGTH 13u
#define KESTREL_IDE_REPLY_LENGTH 13u

/* The most data bytes one COPYDATA frame carries; the bridge cuts longer
 * data to this and still reports the byte count it was given. */
#define KESTREL_IDE_MAX_COPYDATA (KESTREL_IDE_MAX_LENGTH - KESTREL_IDE_COPYDATA_HEAD)

/* RESULT status. */
#define KESTREL_IDE_DONE 0u
#define KESTREL_IDE_NO_WINDOW 1u /* the handle names no window: nothing was sent */
#define KESTREL_IDE_REFUSED 2u   /* not a message of the link: nothing was sent */

/* The window messages of the link. */
#define KESTREL_IDE_MSG_FOLDER 0x041Eu   /* sent: asks for the compiler folder */
#define KESTREL_IDE_MSG_RESTART 0x0420u  /* sent: restart the compiler */
#define KESTREL_IDE_MSG_FAREWELL 0x0412u /* posted: the program closes */
#define KESTREL_IDE_WM_COPYDATA 0x004Au

#endif
