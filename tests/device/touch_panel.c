/* A direct-touch panel for the device in a box, made through uinput (the
 * kernel's own input layer, so udev, libinput and the X server see a touch
 * screen as they would a panel's controller): QEMU 7.2 emulates none.
 *
 *   touch-panel WIDTH HEIGHT FIFO
 *
 * The panel's axes run over WIDTH x HEIGHT, the panel's own pixels, unturned.
 * Each line "X Y" written to FIFO is one tap there: a finger down, 50 ms, up.
 * Prints the device's event node (eventN) once it exists, then serves the
 * FIFO until it is killed. */
#include <dirent.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int device;

static void emit(int type, int code, int value) {
    struct input_event event;
    memset(&event, 0, sizeof event);
    event.type = type;
    event.code = code;
    event.value = value;
    if (write(device, &event, sizeof event) != sizeof event) {
        perror("touch-panel: write");
        exit(1);
    }
}

static void absolute(int code, int maximum) {
    struct uinput_abs_setup axis;
    memset(&axis, 0, sizeof axis);
    axis.code = code;
    axis.absinfo.maximum = maximum;
    if (ioctl(device, UI_ABS_SETUP, &axis) < 0) {
        perror("touch-panel: UI_ABS_SETUP");
        exit(1);
    }
    ioctl(device, UI_SET_ABSBIT, code);
}

static void tap(int x, int y, int tracking) {
    emit(EV_ABS, ABS_MT_SLOT, 0);
    emit(EV_ABS, ABS_MT_TRACKING_ID, tracking);
    emit(EV_ABS, ABS_MT_POSITION_X, x);
    emit(EV_ABS, ABS_MT_POSITION_Y, y);
    emit(EV_KEY, BTN_TOUCH, 1);
    emit(EV_ABS, ABS_X, x);
    emit(EV_ABS, ABS_Y, y);
    emit(EV_SYN, SYN_REPORT, 0);
    usleep(50000);
    emit(EV_ABS, ABS_MT_TRACKING_ID, -1);
    emit(EV_KEY, BTN_TOUCH, 0);
    emit(EV_SYN, SYN_REPORT, 0);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: touch-panel WIDTH HEIGHT FIFO\n", stderr);
        return 64;
    }
    const int width = atoi(argv[1]), height = atoi(argv[2]);
    device = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (device < 0) {
        perror("touch-panel: /dev/uinput");
        return 1;
    }
    ioctl(device, UI_SET_EVBIT, EV_KEY);
    ioctl(device, UI_SET_KEYBIT, BTN_TOUCH);
    ioctl(device, UI_SET_EVBIT, EV_ABS);
    ioctl(device, UI_SET_PROPBIT, INPUT_PROP_DIRECT);
    absolute(ABS_X, width - 1);
    absolute(ABS_Y, height - 1);
    absolute(ABS_MT_SLOT, 0);
    absolute(ABS_MT_TRACKING_ID, 65535);
    absolute(ABS_MT_POSITION_X, width - 1);
    absolute(ABS_MT_POSITION_Y, height - 1);
    struct uinput_setup setup;
    memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x4b37;
    setup.id.product = 0x0001;
    strcpy(setup.name, "KT7 test touch panel");
    if (ioctl(device, UI_DEV_SETUP, &setup) < 0 || ioctl(device, UI_DEV_CREATE) < 0) {
        perror("touch-panel: UI_DEV_CREATE");
        return 1;
    }
    char name[64] = "", folder[128];
    if (ioctl(device, UI_GET_SYSNAME(sizeof name), name) < 0) {
        perror("touch-panel: UI_GET_SYSNAME");
        return 1;
    }
    snprintf(folder, sizeof folder, "/sys/devices/virtual/input/%s", name);
    /* The event node appears beside the input device once udev's kernel
     * side has made it. */
    for (int attempt = 0; attempt < 100; ++attempt) {
        DIR* entries = opendir(folder);
        struct dirent* entry;
        while (entries != NULL && (entry = readdir(entries)) != NULL) {
            if (strncmp(entry->d_name, "event", 5) == 0) {
                printf("%s\n", entry->d_name);
                fflush(stdout);
                attempt = 100;
                break;
            }
        }
        if (entries != NULL) closedir(entries);
        if (attempt < 100) usleep(50000);
    }
    int tracking = 1;
    for (;;) {
        FILE* commands = fopen(argv[3], "r");
        if (commands == NULL) {
            perror("touch-panel: FIFO");
            return 1;
        }
        int x, y;
        while (fscanf(commands, "%d %d", &x, &y) == 2) tap(x, y, tracking++);
        fclose(commands);
    }
}
