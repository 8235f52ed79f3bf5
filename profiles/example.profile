# A profile for the emulated library:  vintrel --simulate=profiles/example.profile
#
# One setting a line, KEY = VALUE; '#' starts a comment. A setting that is not given keeps the
# value of the built-in profile "two-drive" (cleaning cartridge in cell 0, disks in cells 1 to 20,
# cells 21 to 34 and the import/export slot 35 empty, both drives empty and clean). A later line
# for the same key replaces the earlier one; every `fault` line adds a fault.
# Lists of cells or IDs are numbers and ranges separated by commas, or "none".
# A profile is a regular file of at most 1 MiB.

# 1 or 2 drives (the library then calls itself K471-B1 or K471-B2).
drives = 2

# Cells 0 to 35 that hold a disk at power-on. This list replaces the default 1-20.
disks = 1-18, 22, 30

# Where the cleaning cartridge sits: a cell, or none. Cleaning a drive needs it in cell 0.
cleaning-cartridge = 0

# Cells that are not available: they read as such and refuse every move to or from them with
# ILLEGAL REQUEST, ELEMENT DISABLED (05/3B/18).
unavailable = 33, 34

# A drive may hold a disk at power-on: the disk of that cell, whose cell is then empty, or with
# "unknown" a disk that the library reports with no source cell.
drive1.disk = none
drive2.disk = 19

# The drives' cleaning state, shown by the information dialog.
drive1.needs-cleaning = yes
drive1.cleaning-count = 4
drive2.needs-cleaning = no
drive2.cleaning-count = 0

# The block device node the system shows for a drive's disk, or none (the default): its panel
# then names the device and its mounts, and a disk mounted there is unmounted (with the
# operator's consent) before it leaves the drive. Partitions are found through /sys/class/block,
# mounts in /proc/self/mountinfo; a loop device set up for the purpose shows the whole path.
drive1.block-device = none
drive2.block-device = none

# What the disks hold: an image file per disk, by the cell the disk started in (FOLDER/0005.img for
# the disk of cell 5), or one image for one disk; a disk without an image is blank. A relative path
# is found beside this file. While such a disk is in a drive, the drive's block device is a
# read-only loop device over its image (attached where the program may: root, or access to
# /dev/loop-control; else the image file itself) and READ CAPACITY gives the image's size.
# images = disks
# disk5.image = /srv/mo/archive-05.img

# Error detection temperature code of the vendor page: 1 = 50, 2 = 55, 3 = 60, 4 = 65 deg C.
temperature = 3

# The vendor page's tray eject capacity at power-on (0 to 35).
tray-eject-capacity = 0

# Whether an empty drive answers TEST UNIT READY with NOT READY, medium not present (02/3A/00), as
# a real drive does (the default); "no" keeps an empty drive ready. A drive also reports a disk
# that arrives, once (06/28/00), then answers NOT READY, becoming ready (02/04/01) while it spins
# up (see time.spinup below); READ CAPACITY gives the disk's size in 512-byte blocks.
empty-drive-not-ready = yes

# The operator at the tray, after an eject of the import/export slot alone: takes out a disk that
# waits in the slot, or else puts a new disk into the empty slot.
operator.take-exported = yes
operator.insert = yes

# SCSI IDs that answer nothing (time-out), besides 1, 2 and 6. The disk is at 0, the drives at 3
# and 4, the library at 5; the adapter itself is 7.
absent = none

# The library's INQUIRY text: vendor (at most 8 bytes) and product (at most 16), by default
# QUORVEN and K471-B2 (K471-B1 with one drive). "\xNN" gives any byte and "\\" a backslash, so
# that the program can be shown a device's odd text; it finds the library only while the vendor
# holds QUORVEN and the product K471.
# vendor = QUORVEN
# product = K471-B2\x1b]0;title\x07

# The library's unit serial number (INQUIRY VPD page 0x80), at most 64 bytes, escapes as above;
# the catalogue knows the library by it. none: the library has no such page and is known by its
# address ("emulated").
# serial = K471A00001

# Device time: every command takes as long as on the real library, set per operation code (hex)
# in seconds. Defaults: A5 MOVE MEDIUM 6, 07 INITIALIZE ELEMENT STATUS 30, 05 tray eject 3,
# 06 tray load 3, 02 clean drive 45, B8 READ ELEMENT STATUS 0.3, 15 MODE SELECT 0.2, every other
# command 0.005. A command to an absent ID answers at once. A time that, scaled, would pass its
# command's time-out (probes 5 s, status reads 60 s, motion 10 min) is cut to the time-out, with a
# warning: the host would give up first.
time.A5 = 6.0
time.07 = 30
# How long a drive takes to spin a disk up once the move that brought it has ended (default 5).
time.spinup = 5

# One factor on every device time: 0 = instant, 1 = as on the real library. The built-in
# profiles two-drive and one-drive, and a file that sets none, run at 0.1; the built-in profile
# realistic runs at 1.
time-scale = 0.1

# How long an injected timeout takes to answer (the host's time-out), scaled the same way. The
# other faults answer after the command's own time.
timeout-time = 20

# Injected faults: fault = OPCODE [target ID] [occurrence N] ANSWER [after]
#   OPCODE      operation code in hex: 00 TEST UNIT READY, 12 INQUIRY, A5 MOVE MEDIUM, 05 tray
#               eject, 06 tray load, 02 clean drive, B8 READ ELEMENT STATUS, 1A MODE SENSE ...
#   target ID   only commands to this SCSI ID (otherwise any target)
#   occurrence  only the N-th matching command since power-on (otherwise every one)
#   ANSWER      timeout | check KEY/ASC/ASCQ | check HH HH ... (raw sense bytes) | error NUMBER
#               | reset (the library powers on again: 06/29/00 to this and every target's next
#               command, the tray unlocked, disks left where they are) | medium-changed
#               (a magazine opened by hand: 06/28/00)
#               (in hex: OPCODE and sense bytes 00 to FF, KEY 0 to F)
#   after       the library carries the command out first and its reply is lost on the way: the
#               application sees the answer although the move, eject or load has happened.
#               Without it the command fails before the library acts.
# The third MOVE MEDIUM jams the accessor:
fault = A5 occurrence 3 check 04/15/01
# The fifth MOVE MEDIUM moves the disk, but its reply never arrives:
fault = A5 occurrence 5 timeout after
# The drive at ID 4 answers its first INQUIRY late:
fault = 12 target 4 occurrence 1 timeout
