/* The benchmark's unbound loop devices: made and removed again through /dev/loop-control. */
#include <fcntl.h>
#include <linux/loop.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* loop_devices add <count>: makes that many new loop devices, bound to nothing, and prints
 * their numbers, one a line; loop_devices remove <number>...: removes those again. */
int main(int argc, char** argv)
{
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (argc < 3 || control < 0) {
        fprintf(stderr, "usage: loop_devices add <count> | remove <number>... (needs root)\n");
        return 2;
    }
    int failed = 0;
    if (argv[1][0] == 'a') {
        for (long made = 0, count = strtol(argv[2], NULL, 10); made < count; ++made) {
            int number = ioctl(control, LOOP_CTL_ADD, -1);
            if (number < 0) {
                perror("loop_devices: LOOP_CTL_ADD");
                return 1;
            }
            printf("%d\n", number);
        }
        return 0;
    }
    for (int i = 2; i < argc; ++i)
        if (ioctl(control, LOOP_CTL_REMOVE, atoi(argv[i])) < 0) {
            perror("loop_devices: LOOP_CTL_REMOVE");
            failed = 1;
        }
    return failed;
}
