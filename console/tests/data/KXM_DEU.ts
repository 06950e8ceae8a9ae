<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>KXM</name>
    <message>
        <source>Invalid password</source>
        <comment>3107</comment>
        <translation>Ungültiges Kennwort</translation>
    </message>
    <message>
        <source>Norvale Soft Vigilor Management Console 5.8</source>
        <comment>57344</comment>
        <translation>Norvale Soft Vigilor Verwaltungskonsole 5.8</translation>
    </message>
</context>
</TS>
