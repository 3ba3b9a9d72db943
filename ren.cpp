// ren: renames the numbered series .1.txt, .2.txt, ... in the current
// directory to .1.in, ... (inputs) or .1.out, ... (outputs), one `ren`
// command per file handed to the command interpreter.
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

enum class FileKind { input, output };

// Code page 949 bytes, written as they stand.
// "입력 : 1, 출력 : 2"
const char first_prompt[] = "\xC0\xD4\xB7\xC2 : 1, \xC3\xE2\xB7\xC2 : 2";
// "data 개수? : "
const char second_prompt[] = "data \xB0\xB3\xBC\xF6? : ";

void rename_series(FileKind kind, int count)
{
    const char* const command_template =
        kind == FileKind::input ? "ren .%d.txt .%d.in" : "ren .%d.txt .%d.out";
    // The longest command, for number 2147483647, takes 36 bytes.
    char command[100];

    if (count < 1) {
        return;
    }
    // The number is raised only while it is below the count, so it never
    // passes the largest int, even for a count of 2147483647.
    int number = 0;
    do {
        ++number;
        // Neither result is inspected: the buffer fits every command, and the
        // interpreter reports its own failures.
        std::sprintf(command, command_template, number, number);  // NOLINT(cert-err33-c)
        // Handing each command to the interpreter is what the program is for.
        [[maybe_unused]] const int status = std::system(command);  // NOLINT(cert-env33-c)
    } while (number < count);
}

}  // namespace

int main()
{
    // An answer that a read leaves unset stays 0: nothing is renamed.
    int kind_answer = 0;
    int count_answer = 0;

    std::cout.write(first_prompt, sizeof first_prompt - 1);
    std::cout.put('\n');
    std::cout.flush();
    // std::cin is tied to std::cout, so each read first flushes the prompt.
    std::cin >> kind_answer;
    std::cout.write(second_prompt, sizeof second_prompt - 1);
    std::cin >> count_answer;

    rename_series(kind_answer == 1 ? FileKind::input : FileKind::output, count_answer);
    return 0;
}
