#!/usr/bin/env python3
"""Reads the agent's Product.ini and Agent.ini as another program would (configparser) and checks
the registration the information server wrote: every key of the settings table, the passwords as
CryptText only. Usage: ov_agent_ini_check.py <Product.ini> <Agent.ini> <plain password>..."""
import configparser
import sys


def read(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # key names keep their case
    with open(path, encoding="utf-8-sig") as stream:
        parser.read_file(stream)
    return parser


def main():
    product, agent = read(sys.argv[1]), read(sys.argv[2])
    plains = sys.argv[3:]
    problems = []
    expected = [
        (product, "Product_Info", ["DisplayName", "FolderPath", "ComputerName"]),
        (agent, "Network", ["NVOV_Server", "NVOV_Server_Port", "SSL_Enable", "NVOV_Username",
                             "NVOV_Password", "Proxy_Enable", "Proxy_Type", "Proxy_Server",
                             "Proxy_Port", "Proxy_Username", "Proxy_Password"]),
        (agent, "RegisterInfo", ["ErrorCode"]),
    ]
    for parser, section, keys in expected:
        for key in keys:
            if not parser.has_option(section, key):
                problems.append(f"[{section}] {key} missing")
    for key in ("NVOV_Password", "Proxy_Password"):
        value = agent.get("Network", key, fallback="")
        if not value.startswith("!CRYPT!"):
            problems.append(f"{key} is not CryptText: {value!r}")
        for plain in plains:
            if plain in value:
                problems.append(f"{key} holds a password in the clear")
    for section in agent.sections() + product.sections():
        for parser in (agent, product):
            if parser.has_section(section):
                for _, value in parser.items(section):
                    if any(plain in value for plain in plains):
                        problems.append(f"a password in the clear under [{section}]")
    for problem in problems:
        print(problem)
    print("ok" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
