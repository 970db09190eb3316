"use strict";
// --add-user: reads one password line from standard input (unechoed on a terminal) and stores its
// salted hash in the users file, replacing the user's entry when there is one.
const { StringDecoder } = require("node:string_decoder");
const { hashPassword } = require("./password_hash");
const { putUser, nameProblem, roleProblem } = require("./users_file");

const MAX_PASSWORD_LENGTH = 1024;

function tooLong() {
    return new Error(`the password is longer than ${MAX_PASSWORD_LENGTH} characters`);
}

async function readPipedLine(input) {
    const decoder = new StringDecoder("utf8");
    let text = "";
    for await (const chunk of input) {
        text += typeof chunk === "string" ? chunk : decoder.write(chunk);
        const end = text.indexOf("\n");
        if (end >= 0) return text.slice(0, end);
        if (text.length > MAX_PASSWORD_LENGTH) throw tooLong();
    }
    return text + decoder.end();
}

// Raw mode keeps the terminal from echoing; Enter or Ctrl-D ends the line, Ctrl-C cancels.
function readHiddenLine(input, output) {
    return new Promise((resolve, reject) => {
        const characters = [];
        const finish = (err) => {
            input.off("data", onData);
            input.setRawMode(false);
            input.pause();
            output.write("\n");
            if (err) reject(err);
            else resolve(characters.join(""));
        };
        const onData = (chunk) => {
            for (const character of chunk) {
                if (character === "\r" || character === "\n" || character === "\u0004") return finish();
                if (character === "\u0003") return finish(new Error("cancelled"));
                if (character === "\u007f" || character === "\b") characters.pop();
                else characters.push(character);
                if (characters.length > MAX_PASSWORD_LENGTH) return finish(tooLong());
            }
        };
        input.setRawMode(true);
        input.setEncoding("utf8");
        input.on("data", onData);
        input.resume();
    });
}

async function readPassword(input, output, name) {
    if (input.isTTY && typeof input.setRawMode === "function") {
        output.write(`Password for ${name}: `);
        return readHiddenLine(input, output);
    }
    const line = await readPipedLine(input);
    return line.replace(/\r$/, "");
}

async function runAddUser({ users, addUser, role }, input, output = process.stderr) {
    if (!users) throw new Error("--add-user needs --users FILE");
    const problem = nameProblem(addUser ?? "") ?? roleProblem(role);
    if (problem) throw new Error(problem);
    const password = await readPassword(input, output, addUser);
    if (password.length > MAX_PASSWORD_LENGTH) throw tooLong();
    if (password === "") throw new Error(`refusing an empty password for ${addUser}`);
    const { replaced } = await putUser(users, { name: addUser, role, hash: await hashPassword(password) });
    return { name: addUser, role, replaced };
}

module.exports = { runAddUser };
