// Template texts with their output or error, executed on the shared
// sample data. The expected texts are those of the reference engine for the
// same template and data, except that "else with" is accepted.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using tmpltest::Case;

const Case kLanguage[] = {
    {R"~(text only)~", R"~(text only)~", R"~()~"},
    {R"~({{.S}})~", R"~(str)~", R"~()~"},
    {R"~({{.A}})~", R"~(1)~", R"~()~"},
    {R"~({{.Missing}})~", R"~(<no value>)~", R"~()~"},
    {R"~({{.Missing.Deeper}})~", R"~(<no value>)~", R"~()~"},
    {R"~({{.N}})~", R"~(<no value>)~", R"~()~"},
    {R"~({{.N.X}})~", R"~()~", R"~(template: t:1:4: executing "t" at <.N.X>: nil pointer evaluating interface {}.X)~"},
    {R"~({{.A.X}})~", R"~()~", R"~(template: t:1:4: executing "t" at <.A.X>: can't evaluate field X in type interface {})~"},
    {R"~({{.R.Name}}/{{.R.Size}}/{{.R.Days}}/{{.R.When}})~", R"~(file.txt/10/3/-1)~", R"~()~"},
    {R"~({{.R.Nope}})~", R"~()~", R"~(template: t:1:4: executing "t" at <.R.Nope>: can't evaluate field Nope in type interface {})~"},
    {R"~({{.R}})~", R"~({file.txt 10 3 -1})~", R"~()~"},
    // Values read out of a map or list are of type interface {} to the
    // author; a pipeline's result, a record's field or a range index has its own.
    {R"~({{with .R}}{{.Nope}}{{end}})~", R"~()~", R"~(template: t:1:13: executing "t" at <.Nope>: can't evaluate field Nope in type main.Rec)~"},
    {R"~({{$x := .A}}{{$x.X}})~", R"~()~", R"~(template: t:1:16: executing "t" at <$x.X>: can't evaluate field X in type int)~"},
    {R"~({{.R.Name.X}})~", R"~()~", R"~(template: t:1:4: executing "t" at <.R.Name.X>: can't evaluate field X in type string)~"},
    {R"~({{range $i, $e := .L}}{{$i.X}}{{end}})~", R"~()~", R"~(template: t:1:26: executing "t" at <$i.X>: can't evaluate field X in type int)~"},
    {R"~({{range $i, $e := .Recs}}{{$e.Nope}}{{end}})~", R"~()~", R"~(template: t:1:29: executing "t" at <$e.Nope>: can't evaluate field Nope in type interface {})~"},
    {R"~({{template "T7" .R}}{{define "T7"}}{{.Nope}}{{end}})~", R"~()~", R"~(template: t:1:37: executing "T7" at <.Nope>: can't evaluate field Nope in type main.Rec)~"},
    {R"~({{.Nested.X.Y}})~", R"~(deep)~", R"~()~"},
    {R"~({{.M.a}}{{.M.zz}})~", R"~(1<no value>)~", R"~()~"},
    {R"~({{.L}} {{.M}} {{.T}} {{.F}} {{.U8}} {{.U}} {{.I64}})~", R"~([1 2 3] map[a:1 b:2] true 1.5 7 18446744073709551615 -5)~", R"~()~"},
    {R"~(a  {{- .S -}}  b)~", R"~(astrb)~", R"~()~"},
    {R"~(a  {{- .S}}  b)~", R"~(astr  b)~", R"~()~"},
    {R"~(a  {{.S -}}  b)~", R"~(a  strb)~", R"~()~"},
    {R"~(a {{- /* c */ -}} b)~", R"~(ab)~", R"~()~"},
    {R"~(a{{/* comment */}}b)~", R"~(ab)~", R"~()~"},
    {R"~({{- .A}})~", R"~(1)~", R"~()~"},
    {R"~({{.A -}}x)~", R"~(1x)~", R"~()~"},
    {R"~({{"quoted\t\x41\u00e9\101"}})~", R"~(quoted	AéA)~", R"~()~"},
    {R"~({{`raw\n`}})~", R"~(raw\n)~", R"~()~"},
    {R"~({{'a'}} {{'\n'}} {{'\x41'}} {{'é'}})~", R"~(97 10 65 233)~", R"~()~"},
    {R"~({{0x1F}} {{0o17}} {{017}} {{0b101}} {{1_000}} {{-7}} {{+7}})~", R"~(31 15 15 5 1000 -7 7)~", R"~()~"},
    {R"~({{1.5}} {{1e3}} {{.5}} {{0x1p-2}} {{1e100}} {{1.0}})~", R"~(1.5 1000 0.5 0.25 1e+100 1)~", R"~()~"},
    // Each base has its digits; e is an exponent after decimal digits only, p after hex.
    {R"~({{0x1e3}} {{0x1.8p1}} {{017e1}} {{0X_1F}} {{0B1}} {{0O7}} {{1E2}} {{0x1P+2}})~", R"~(483 3 170 31 1 7 100 4)~", R"~()~"},
    {R"~({{true}} {{false}} {{nil}})~", R"~(true false )~", R"~(template: t:1:21: executing "t" at <nil>: nil is not a command)~"},
    {R"~({{18446744073709551615}})~", R"~()~", R"~(template: t:1:2: executing "t" at <18446744073709551615>: 18446744073709551615 overflows int)~"},
    {R"~({{9223372036854775807}} {{-9223372036854775808}})~", R"~(9223372036854775807 -9223372036854775808)~", R"~()~"},
    {R"~({{$x := 1}}{{$x}})~", R"~(1)~", R"~()~"},
    {R"~({{$x := 1}}{{$x = 2}}{{$x}})~", R"~(2)~", R"~()~"},
    {R"~({{$x := .S}}{{if true}}{{$x = "in"}}{{end}}{{$x}})~", R"~(in)~", R"~()~"},
    {R"~({{$x := .S}}{{if true}}{{$x := "in"}}{{$x}}{{end}}{{$x}})~", R"~(instr)~", R"~()~"},
    {R"~({{$.A}})~", R"~(1)~", R"~()~"},
    {R"~({{with .R}}{{$.S}}{{.Name}}{{end}})~", R"~(strfile.txt)~", R"~()~"},
    {R"~({{$x := .M}}{{$x.a}})~", R"~(1)~", R"~()~"},
    {R"~({{(.R).Name}})~", R"~(file.txt)~", R"~()~"},
    {R"~({{(.M).a}})~", R"~(1)~", R"~()~"},
    // A field after a chain's operand fails where the operand's evaluation last was.
    {R"~({{(index .L 0).X}})~", R"~()~", R"~(template: t:1:12: executing "t" at <0>: can't evaluate field X in type int)~"},
    {R"~({{(.R).Nope}})~", R"~()~", R"~(template: t:1:3: executing "t" at <.R>: can't evaluate field Nope in type main.Rec)~"},
    {R"~({{if .T}}yes{{end}})~", R"~(yes)~", R"~()~"},
    {R"~({{if .E}}yes{{else}}no{{end}})~", R"~(no)~", R"~()~"},
    {R"~({{if .Missing}}yes{{else if .A}}elseif{{else}}no{{end}})~", R"~(elseif)~", R"~()~"},
    {R"~({{if false}}a{{else if false}}b{{else if true}}c{{end}})~", R"~(c)~", R"~()~"},
    {R"~({{if 0}}a{{end}}{{if 0.0}}b{{end}}{{if ""}}c{{end}}{{if nil}}d{{end}}{{if .L}}e{{end}}{{if .R}}f{{end}}{{if .Fn}}g{{end}})~", R"~()~", R"~(template: t:1:56: executing "t" at <nil>: nil is not a command)~"},
    {R"~({{range .L}}[{{.}}]{{end}})~", R"~([1][2][3])~", R"~()~"},
    {R"~({{range $i, $e := .L}}{{$i}}={{$e}} {{end}})~", R"~(0=1 1=2 2=3 )~", R"~()~"},
    {R"~({{range $e := .L}}{{$e}}{{end}})~", R"~(123)~", R"~()~"},
    {R"~({{range $k, $v := .M}}{{$k}}:{{$v}},{{end}})~", R"~(a:1,b:2,)~", R"~()~"},
    {R"~({{range .M}}{{.}}{{end}})~", R"~(12)~", R"~()~"},
    {R"~({{range .Empty}}x{{else}}empty{{end}})~", R"~(empty)~", R"~()~"},
    {R"~({{range .Missing}}x{{else}}none{{end}})~", R"~(none)~", R"~()~"},
    {R"~({{range .N}}x{{end}})~", R"~()~", R"~()~"},
    {R"~({{range .A}}x{{end}})~", R"~()~", R"~(template: t:1:8: executing "t" at <.A>: range can't iterate over 1)~"},
    {R"~({{range .S}}x{{end}})~", R"~()~", R"~(template: t:1:8: executing "t" at <.S>: range can't iterate over str)~"},
    {R"~({{$i := 9}}{{range $i, $e := .Words}}{{end}}{{$i}})~", R"~(9)~", R"~()~"},
    {R"~({{$x := 0}}{{range .L}}{{$x = .}}{{end}}{{$x}})~", R"~(3)~", R"~()~"},
    {R"~({{with .S}}{{.}}{{end}})~", R"~(str)~", R"~()~"},
    {R"~({{with .E}}x{{else}}empty{{end}})~", R"~(empty)~", R"~()~"},
    {R"~({{with .Missing}}x{{else with .S}}{{.}}{{else}}no{{end}})~", R"~(str)~", R"~()~"},
    {R"~({{with $x := .R}}{{$x.Name}}{{end}})~", R"~(file.txt)~", R"~()~"},
    {R"~({{define "T1"}}one{{end}}{{template "T1"}})~", R"~(one)~", R"~()~"},
    {R"~({{define "T2"}}[{{.}}]{{end}}{{template "T2" .S}})~", R"~([str])~", R"~()~"},
    {R"~({{define "T3"}}{{$}}{{end}}{{template "T3" 5}})~", R"~(5)~", R"~()~"},
    {R"~({{define "T4"}}{{.}}{{end}}{{template "T4"}})~", R"~(<no value>)~", R"~()~"},
    {R"~({{template "nope"}})~", R"~()~", R"~(template: t:1:11: executing "t" at <{{template "nope"}}>: template "nope" not defined)~"},
    {R"~({{block "B1" .S}}default {{.}}{{end}})~", R"~(default str)~", R"~()~"},
    {R"~({{upper .S}} {{upper 12}} {{.S | upper}})~", R"~(STR 12 STR)~", R"~()~"},
    {R"~({{upper}})~", R"~()~", R"~(template: t:1:2: executing "t" at <upper>: wrong number of args for upper: want 1 got 0)~"},
    {R"~({{upper 1 2}})~", R"~()~", R"~(template: t:1:2: executing "t" at <upper>: wrong number of args for upper: want 1 got 2)~"},
    {R"~({{fail}})~", R"~()~", R"~(template: t:1:2: executing "t" at <fail>: error calling fail: boom)~"},
    {R"~({{"a" "b"}})~", R"~()~", R"~(template: t:1:2: executing "t" at <"a">: can't give argument to non-function "a")~"},
    {R"~({{1 2}})~", R"~()~", R"~(template: t:1:2: executing "t" at <1>: can't give argument to non-function 1)~"},
    {R"~({{.A 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <.A>: A is not a method but has arguments)~"},
    {R"~({{.M 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <.M>: M is not a method but has arguments)~"},
    {R"~({{.R.Name 1}})~", R"~()~", R"~(template: t:1:4: executing "t" at <.R.Name>: Name has arguments but cannot be invoked as function)~"},
    {R"~({{nil}})~", R"~()~", R"~(template: t:1:2: executing "t" at <nil>: nil is not a command)~"},
    {R"~({{nil 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <nil>: can't give argument to non-function nil)~"},
    {R"~({{(nil).X}})~", R"~()~", R"~(template: t:1:3: executing "t" at <nil>: nil is not a command)~"},
    {R"~({{.L.X}})~", R"~()~", R"~(template: t:1:4: executing "t" at <.L.X>: can't evaluate field X in type interface {})~"},
    {R"~({{.S.X}})~", R"~()~", R"~(template: t:1:4: executing "t" at <.S.X>: can't evaluate field X in type interface {})~"},
    {R"~({{1 |}})~", R"~(1)~", R"~()~"},
    {R"~({{.A | }})~", R"~(1)~", R"~()~"},
    {R"~({{range $i, $e = .L}}{{end}})~", R"~()~", R"~(template: t:1:17: executing "t" at <.L>: undefined variable: $i)~"},
    {R"~({{define "a"}}x{{end}}{{define "a"}}  {{end}})~", R"~()~", R"~()~"},
    {R"~({{define "a"}} {{end}}{{define "a"}}y{{end}}{{template "a"}})~", R"~(y)~", R"~()~"},
    {R"~({{template "a" 1 2}})~", R"~()~", R"~(template: t:1:11: executing "t" at <{{template "a" 1 2}}>: template "a" not defined)~"},
    {R"~({{$x := 1}}{{$x := 2}}{{$x}})~", R"~(2)~", R"~()~"},
    {R"~({{.A.B.C}})~", R"~()~", R"~(template: t:1:4: executing "t" at <.A.B.C>: can't evaluate field B in type interface {})~"},
    {R"~({{with .Nested}}{{.X.Y}}{{end}})~", R"~(deep)~", R"~()~"},
    {R"~({{range .Recs}}{{.Name}},{{end}})~", R"~(a,b,)~", R"~()~"},
    {R"~({{.H}})~", R"~(<b>x</b>)~", R"~()~"},
    {R"~({{range $i, $c := "ab"}}{{end}})~", R"~()~", R"~(template: t:1:18: executing "t" at <"ab">: range can't iterate over ab)~"},
    {R"~(a
{{.A
.B}})~", R"~(a
)~", R"~(template: t:2:2: executing "t" at <.A>: A is not a method but has arguments)~"},
    {R"~({{.A
}})~", R"~(1)~", R"~()~"},
    {R"~(x
y
{{.R.Nope}})~", R"~(x
y
)~", R"~(template: t:3:4: executing "t" at <.R.Nope>: can't evaluate field Nope in type interface {})~"},
    {R"~(l1
{{if
.T}}
{{.Missing.Q}}{{.A.B}}{{end}})~", R"~(l1

<no value>)~", R"~(template: t:4:18: executing "t" at <.A.B>: can't evaluate field B in type interface {})~"},
    {R"~({{/* x
 y */}}z)~", R"~(z)~", R"~()~"},
    {R"~(a

{{- .S -}}

b)~", R"~(astrb)~", R"~()~"},
    {R"~({{define "T"}}
{{.R.Nope}}{{end}}{{template "T" .}})~", R"~(
)~", R"~(template: t:2:4: executing "T" at <.R.Nope>: can't evaluate field Nope in type interface {})~"},
    {R"~({{range .L}}
{{.X}}{{end}})~", R"~(
)~", R"~(template: t:2:2: executing "t" at <.X>: can't evaluate field X in type interface {})~"},
    {R"~({{template "T1"}})~", R"~()~", R"~(template: t:1:11: executing "t" at <{{template "T1"}}>: template "T1" not defined)~"},
};

const Case kBuiltins[] = {
    {R"~({{printf "%v|%+v" .R .R}})~", R"~({file.txt 10 3 -1}|{Name:file.txt Size:10 Days:3 When:-1})~", R"~()~"},
    {R"~({{print nil}})~", R"~(<nil>)~", R"~()~"},
    {R"~({{.S | printf "%s!"}})~", R"~(str!)~", R"~()~"},
    {R"~({{.A | printf "%d %d" 2}})~", R"~(2 1)~", R"~()~"},
    {R"~({{"x" | printf "%s-%s" "y" | upper}})~", R"~(Y-X)~", R"~()~"},
    {R"~({{len (print 123)}})~", R"~(3)~", R"~()~"},
    {R"~({{printf "%q %5d|%-5s|%05.1f %x %X %o %b %c %U %e %t %%" "a" 42 "ab" 3.14159 255 255 8 5 65 233 1234.5 true}})~", R"~("a"    42|ab   |003.1 ff FF 10 101 A U+00E9 1.234500e+03 true %)~", R"~()~"},
    {R"~({{printf "%d" "str"}})~", R"~(%!d(string=str))~", R"~()~"},
    {R"~({{printf "%s %s" 1}})~", R"~(%!s(int=1) %!s(MISSING))~", R"~()~"},
    {R"~({{printf "%v" .L}})~", R"~([1 2 3])~", R"~()~"},
    {R"~({{printf "%v" .N}})~", R"~(<nil>)~", R"~()~"},
    {R"~({{printf "%T" .U8}})~", R"~(uint8)~", R"~()~"},
    {R"~({{printf "%d" .U8}})~", R"~(7)~", R"~()~"},
    {R"~({{printf}})~", R"~()~", R"~(template: t:1:2: executing "t" at <printf>: wrong number of args for printf: want at least 1 got 0)~"},
    {R"~({{print 1 2 "a" "b" 3 nil .L}})~", R"~(1 2ab3 <nil> [1 2 3])~", R"~()~"},
    {R"~({{println 1 "a" nil}})~", R"~(1 a <nil>
)~", R"~()~"},
    {R"~({{print}})~", R"~()~", R"~()~"},
    {R"~({{if and 1 0}}a{{else}}b{{end}})~", R"~(b)~", R"~()~"},
    {R"~({{and 1 2 3}} {{and 1 0 3}} {{or 0 "" 3}} {{or 0 ""}} {{and}})~", R"~(3 0 3  )~", R"~(template: t:1:56: executing "t" at <and>: wrong number of args for and: want at least 1 got 0)~"},
    {R"~({{and 0 .Missing.X}} {{or 1 (fail)}} {{and 1 (fail)}})~", R"~(0 1 )~", R"~(template: t:1:46: executing "t" at <fail>: error calling fail: boom)~"},
    {R"~({{not 0}} {{not 1}} {{not .Missing}} {{not .L}})~", R"~(true false true false)~", R"~()~"},
    {R"~({{not 1 2}})~", R"~()~", R"~(template: t:1:2: executing "t" at <not>: wrong number of args for not: want 1 got 2)~"},
    {R"~({{range .L}}{{if eq . 2}}{{break}}{{end}}{{.}}{{end}})~", R"~(1)~", R"~()~"},
    {R"~({{range .L}}{{if eq . 2}}{{continue}}{{end}}{{.}}{{end}})~", R"~(13)~", R"~()~"},
    {R"~({{range .Words}}{{range $.L}}{{if eq . 2}}{{break}}{{end}}{{.}}{{end}}{{.}}{{end}})~", R"~(1a1b1c)~", R"~()~"},
    {R"~({{define "rec"}}{{if .}}{{len .}}{{template "rec" slice . 1}}{{end}}{{end}}{{template "rec" .L}})~", R"~(321)~", R"~()~"},
    {R"~({{len .S}} {{len .L}} {{len .M}} {{len .Empty}})~", R"~(3 3 2 0)~", R"~()~"},
    {R"~({{len 3}})~", R"~()~", R"~(template: t:1:2: executing "t" at <len 3>: error calling len: len of type int)~"},
    {R"~({{len .Missing}})~", R"~()~", R"~(template: t:1:2: executing "t" at <len .Missing>: error calling len: len of nil pointer)~"},
    {R"~({{len .N}})~", R"~()~", R"~(template: t:1:2: executing "t" at <len .N>: error calling len: len of nil pointer)~"},
    {R"~({{index .L 0}} {{index .M "a"}} {{index .S 1}} {{index .Nested "X" "Y"}})~", R"~(1 1 116 deep)~", R"~()~"},
    {R"~({{index .M "zz"}})~", R"~(<no value>)~", R"~()~"},
    {R"~({{index .L 3}})~", R"~()~", R"~(template: t:1:2: executing "t" at <index .L 3>: error calling index: reflect: slice index out of range)~"},
    {R"~({{index .R.Name (len .R.Name)}})~", R"~()~", R"~(template: t:1:2: executing "t" at <index .R.Name (len .R.Name)>: error calling index: reflect: string index out of range)~"},
    {R"~({{index .S 4}})~", R"~()~", R"~(template: t:1:2: executing "t" at <index .S 4>: error calling index: index out of range: 4)~"},
    {R"~({{index .L -1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <index .L -1>: error calling index: index out of range: -1)~"},
    {R"~({{index .L "a"}})~", R"~()~", R"~(template: t:1:2: executing "t" at <index .L "a">: error calling index: cannot index slice/array with type string)~"},
    {R"~({{index .L nil}})~", R"~()~", R"~(template: t:1:2: executing "t" at <index .L nil>: error calling index: cannot index slice/array with nil)~"},
    {R"~({{index .M 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <index .M 1>: error calling index: value has type int; should be string)~"},
    {R"~({{index .Missing 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <index .Missing 1>: error calling index: index of untyped nil)~"},
    {R"~({{index .A 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <index .A 1>: error calling index: can't index item of type int)~"},
    {R"~({{index .L}})~", R"~([1 2 3])~", R"~()~"},
    {R"~({{index .U8 0}})~", R"~()~", R"~(template: t:1:2: executing "t" at <index .U8 0>: error calling index: can't index item of type uint8)~"},
    {R"~({{slice .S 1 3}} {{slice .L 1}} {{slice .L 0 0}} {{slice .S}} {{slice .L 1 2 3}})~", R"~(tr [2 3] [] str [2])~", R"~()~"},
    {R"~({{slice .S 1 2 3}})~", R"~()~", R"~(template: t:1:2: executing "t" at <slice .S 1 2 3>: error calling slice: cannot 3-index slice a string)~"},
    {R"~({{slice .L 2 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <slice .L 2 1>: error calling slice: invalid slice index: 2 > 1)~"},
    {R"~({{slice .L 0 4}})~", R"~()~", R"~(template: t:1:2: executing "t" at <slice .L 0 4>: error calling slice: index out of range: 4)~"},
    {R"~({{slice .A 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <slice .A 1>: error calling slice: can't slice item of type int)~"},
    {R"~({{slice .L 1 2 3 4}})~", R"~()~", R"~(template: t:1:2: executing "t" at <slice .L 1 2 3 4>: error calling slice: too many slice indexes: 4)~"},
    {R"~({{eq 1 1}} {{eq 1 2}} {{eq "a" "a"}} {{eq 1 2 3 1}} {{eq .U8 7}} {{eq .U 18446744073709551615}})~", R"~(true false true true true )~", R"~(template: t:1:73: executing "t" at <18446744073709551615>: 18446744073709551615 overflows int)~"},
    {R"~({{eq .I64 -5}} {{eq .R.Size 10}} {{eq .R.Days 3}} {{eq true true}} {{eq .Missing .Missing}} {{eq .N .N}})~", R"~(true true true true true true)~", R"~()~"},
    {R"~({{eq 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <eq 1>: error calling eq: missing argument for comparison)~"},
    {R"~({{eq 1 "a"}})~", R"~()~", R"~(template: t:1:2: executing "t" at <eq 1 "a">: error calling eq: incompatible types for comparison)~"},
    {R"~({{eq 1 1.0}})~", R"~()~", R"~(template: t:1:2: executing "t" at <eq 1 1.0>: error calling eq: incompatible types for comparison)~"},
    {R"~({{eq .L .L}})~", R"~()~", R"~(template: t:1:2: executing "t" at <eq .L .L>: error calling eq: non-comparable types []interface {} and []interface {})~"},
    {R"~({{eq .Missing 1}})~", R"~(false)~", R"~()~"},
    {R"~({{ne 1 2}} {{ne "a" "a"}})~", R"~(true false)~", R"~()~"},
    {R"~({{ne 1 2 3}})~", R"~()~", R"~(template: t:1:2: executing "t" at <ne>: wrong number of args for ne: want 2 got 3)~"},
    {R"~({{lt 1 2}} {{lt 2 1}} {{lt "a" "b"}} {{lt 1.5 2.5}} {{lt -1 .U8}} {{lt .U8 -1}} {{le 2 2}} {{gt 3 2}} {{ge 2 3}})~", R"~(true false true true true false true true false)~", R"~()~"},
    {R"~({{lt true false}})~", R"~()~", R"~(template: t:1:2: executing "t" at <lt true false>: error calling lt: invalid type for comparison)~"},
    {R"~({{lt 1 "a"}})~", R"~()~", R"~(template: t:1:2: executing "t" at <lt 1 "a">: error calling lt: incompatible types for comparison)~"},
    {R"~({{lt .Missing 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <lt .Missing 1>: error calling lt: invalid type for comparison)~"},
    {R"~({{lt .L .L}})~", R"~()~", R"~(template: t:1:2: executing "t" at <lt .L .L>: error calling lt: invalid type for comparison)~"},
    {R"~({{gt 1.5 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <gt 1.5 1>: error calling gt: incompatible types for comparison)~"},
    {R"~({{html "<a href=\"x\">'&'</a>"}} {{html 1 "<" 2}} {{html .Missing}} {{html nil}})~", R"~(&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt; 1&lt;2 &lt;no value&gt; &lt;no value&gt;)~", R"~()~"},
    {R"~({{js "<a\"'\\\n=&é\x01\x7f"}})~", R"~(\u003Ca\"\'\\\u000A\u003D\u0026é\u0001)~", R"~()~"},
    {R"~({{js "\u00a0\U0010ffff\u3000\U000e0001\u0378\u0085\u00ad\u2028\u202e\ufeff|é\u00a9\u0300\U0001f600"}})~", R"~(\u00A0\u10FFFF\u3000\uE0001\u0378\u0085\u00AD\u2028\u202E\uFEFF|é©̀😀)~", R"~()~"},
    {R"~({{js "\u00a0nbsp" | len}})~", R"~(10)~", R"~()~"},
    // Invalid UTF-8 in a raw string stays as it is; in a quoted string each
    // bad byte reads as U+FFFD. html writes NUL as U+FFFD.
    {"{{`\xC0\x80\xED\xA0\x80\xE2\x80\xA8` | js}}", "\xC0\x80\xED\xA0\x80\\u2028", ""},
    {"{{\"\xC0\x80\" | printf \"%q\"}}", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", ""},
    {R"~({{html "a\x00<"}})~", "a\xEF\xBF\xBD&lt;", ""},
    {R"~({{urlquery "a b&c=d/é~_.-"}} {{urlquery 1 2}})~", R"~(a+b%26c%3Dd%2F%C3%A9~_.- 1+2)~", R"~()~"},
    {R"~({{.S | html | len}})~", R"~(3)~", R"~()~"},
    {R"~({{call .Fn}})~", R"~(called)~", R"~()~"},
    {R"~({{call .Add 1 2}})~", R"~(3)~", R"~()~"},
    {R"~({{call .Add 1}})~", R"~()~", R"~(template: t:1:2: executing "t" at <call .Add 1>: error calling call: wrong number of args: got 1 want 2)~"},
    {R"~({{call .A}})~", R"~()~", R"~(template: t:1:2: executing "t" at <call .A>: error calling call: non-function of type int)~"},
    {R"~({{call .Missing}})~", R"~()~", R"~(template: t:1:2: executing "t" at <call .Missing>: error calling call: call of nil)~"},
    {R"~({{call .Fail}})~", R"~()~", R"~(template: t:1:2: executing "t" at <call .Fail>: error calling call: fn failed)~"},
    {R"~({{printf "%s" .Recs}})~", R"~([{a %!s(uint64=1) %!s(uint16=2) %!s(int64=3)} {b %!s(uint64=4) %!s(uint16=5) %!s(int64=6)}])~", R"~()~"},
    {R"~({{printf "%5.2f|%-8.3s|%+d|% d|%#x|%#o|%x" 3.14159 "abcdef" 5 5 255 8 "hi"}})~", R"~( 3.14|abc     |+5| 5|0xff|010|6869)~", R"~()~"},
    {R"~({{printf "%08.3f|%-08d|%+.2e|%g|%G" -3.14159 42 12345.678 0.000001234 1e21}})~", R"~(-003.142|42      |+1.23e+04|1.234e-06|1E+21)~", R"~()~"},
    {R"~({{printf "%6.2v|%v|%v" 3.14159 1e6 100000.0}})~", R"~(   3.1|1e+06|100000)~", R"~()~"},
    {R"~({{printf "%q" 65}} {{printf "%c" 0x1F600}} {{printf "%x" "hi"}} {{printf "%X" -255}} {{printf "%s" true}})~", R"~('A' 😀 6869 -FF %!s(bool=true))~", R"~()~"},
    {R"~({{printf "%!"}} {{printf "%d" 1 2}} {{printf "%z" 1}})~", R"~(%!!(MISSING) 1%!(EXTRA int=2) %!z(int=1))~", R"~()~"},
    {R"~({{printf "%v %v" .M .Words}})~", R"~(map[a:1 b:2] [a b c])~", R"~()~"},
    {R"~({{printf "%d" .L}})~", R"~([1 2 3])~", R"~()~"},
    {R"~({{print .S .S}} {{print 1 2}} {{print .S 1 .S}})~", R"~(strstr 1 2 str1str)~", R"~()~"},
    {R"~({{or .Missing "default"}})~", R"~(default)~", R"~()~"},
    {R"~({{if and .R (eq .R.Name "file.txt")}}ok{{end}})~", R"~(ok)~", R"~()~"},
    {R"~({{.A
 |
 printf "%d"}})~", R"~(1)~", R"~()~"},
};

const Case kParseErrors[] = {
    {R"~({{/* a */ }})~", R"~()~", R"~(template: t:1: comment ends before closing delimiter)~"},
    {R"~({{ /* a */}})~", R"~()~", R"~(template: t:1: unexpected "/" in command)~"},
    {R"~({{-.A}})~", R"~()~", R"~(template: t:1: bad number syntax: "-.A")~"},
    {R"~({{.A-}})~", R"~()~", R"~(template: t:1: bad character U+002D '-')~"},
    {R"~({{1__0}})~", R"~()~", R"~(template: t:1: illegal number syntax: "1__0")~"},
    {R"~({{0x}})~", R"~()~", R"~(template: t:1: illegal number syntax: "0x")~"},
    {R"~({{1e400}})~", R"~()~", R"~(template: t:1: illegal number syntax: "1e400")~"},
    {R"~({{if true}}{{$y := 1}}{{end}}{{$y}})~", R"~()~", R"~(template: t:1: undefined variable "$y")~"},
    {R"~({{$x.A}})~", R"~()~", R"~(template: t:1: undefined variable "$x")~"},
    {R"~({{range $i, $e := .Words}}{{$i}}{{end}}{{$i}})~", R"~()~", R"~(template: t:1: undefined variable "$i")~"},
    {R"~({{define "T5"}}{{$x}}{{end}})~", R"~()~", R"~(template: t:1: undefined variable "$x")~"},
    {R"~({{$x := 1}}{{define "T6"}}{{$x}}{{end}})~", R"~()~", R"~(template: t:1: undefined variable "$x")~"},
    {R"~({{$y}})~", R"~()~", R"~(template: t:1: undefined variable "$y")~"},
    {R"~({{x}})~", R"~()~", R"~(template: t:1: function "x" not defined)~"},
    {R"~({{.A | 3}})~", R"~()~", R"~(template: t:1: non executable command in pipeline stage 2)~"},
    {R"~({{|}})~", R"~()~", R"~(template: t:1: unexpected "|" in command)~"},
    {R"~({{(1}})~", R"~()~", R"~(template: t:1: unclosed left paren)~"},
    {R"~({{)}})~", R"~()~", R"~(template: t:1: unexpected ")" in command)~"},
    {R"~({{1)}})~", R"~()~", R"~(template: t:1: unexpected ")" in command)~"},
    {R"~({{"a}})~", R"~()~", R"~(template: t:1: unterminated quoted string)~"},
    {R"~({{`a}})~", R"~()~", R"~(template: t:1: unterminated raw quoted string)~"},
    {R"~({{'a}})~", R"~()~", R"~(template: t:1: unterminated character constant)~"},
    {R"~({{''}})~", R"~()~", R"~(template: t:1: invalid syntax)~"},
    {R"~({{'ab'}})~", R"~()~", R"~(template: t:1: malformed character constant: 'ab')~"},
    {R"~({{"\q"}})~", R"~()~", R"~(template: t:1: invalid syntax)~"},
    {R"~({{1a}})~", R"~()~", R"~(template: t:1: bad number syntax: "1a")~"},
    {R"~({{0b1e3}})~", R"~()~", R"~(template: t:1: bad number syntax: "0b1e")~"},
    {R"~({{0o7p1}})~", R"~()~", R"~(template: t:1: bad number syntax: "0o7p")~"},
    {R"~({{1p3}})~", R"~()~", R"~(template: t:1: bad number syntax: "1p")~"},
    {R"~({{0b102}})~", R"~()~", R"~(template: t:1: bad number syntax: "0b102")~"},
    {R"~({{0o8}})~", R"~()~", R"~(template: t:1: bad number syntax: "0o8")~"},
    {R"~({{0x1g}})~", R"~()~", R"~(template: t:1: bad number syntax: "0x1g")~"},
    {R"~({{0b1.1}})~", R"~()~", R"~(template: t:1: illegal number syntax: "0b1.1")~"},
    {R"~({{.A!}})~", R"~()~", R"~(template: t:1: bad character U+0021 '!')~"},
    {R"~({{$x := }})~", R"~()~", R"~(template: t:1: missing value for command)~"},
    {R"~({{$x, $y := 1}})~", R"~()~", R"~(template: t:1: too many declarations in command)~"},
    {R"~({{range $i, $e, $f := .L}}{{end}})~", R"~()~", R"~(template: t:1: too many declarations in range)~"},
    {R"~({{range $i, 3 := .L}}{{end}})~", R"~()~", R"~(template: t:1: range can only initialize variables)~"},
    {R"~({{if}}{{end}})~", R"~()~", R"~(template: t:1: missing value for if)~"},
    {R"~({{if 1}})~", R"~()~", R"~(template: t:1: unexpected EOF)~"},
    {R"~({{if 1}}{{else}}{{else}}{{end}})~", R"~()~", R"~(template: t:1: expected end; found {{else}})~"},
    {R"~({{end}})~", R"~()~", R"~(template: t:1: unexpected {{end}})~"},
    {R"~({{else}})~", R"~()~", R"~(template: t:1: unexpected {{else}})~"},
    {R"~({{range .L}}{{else if 1}}{{end}})~", R"~()~", R"~(template: t:1: unexpected <if> in input)~"},
    {R"~({{with 1}}{{else if 1}}{{end}}{{end}})~", R"~()~", R"~(template: t:1: unexpected <if> in input)~"},
    {R"~({{break}})~", R"~()~", R"~(template: t:1: {{break}} outside {{range}})~"},
    {R"~({{continue}})~", R"~()~", R"~(template: t:1: {{continue}} outside {{range}})~"},
    {R"~({{range .L}}{{break 1}}{{end}})~", R"~()~", R"~(template: t:1: unexpected "1" in {{break}})~"},
    {R"~({{define "a"}}{{break}}{{end}})~", R"~()~", R"~(template: t:1: {{break}} outside {{range}})~"},
    {R"~({{define}}{{end}})~", R"~()~", R"~(template: t:1: unexpected "}}" in define clause)~"},
    {R"~({{define "a"}})~", R"~()~", R"~(template: t:1: unexpected EOF)~"},
    {R"~({{define "a" 1}}{{end}})~", R"~()~", R"~(template: t:1: unexpected "1" in define clause)~"},
    {R"~({{define "a"}}x{{else}}{{end}})~", R"~()~", R"~(template: t:1: unexpected {{else}} in define clause)~"},
    {R"~({{if 1}}{{define "a"}}{{end}}{{end}})~", R"~()~", R"~(template: t:1: unexpected <define> in command)~"},
    {R"~({{define "a"}}x{{end}}{{define "a"}}y{{end}})~", R"~()~", R"~(template: t:1: template: multiple definition of template "a")~"},
    {R"~({{template}})~", R"~()~", R"~(template: t:1: unexpected "}}" in template clause)~"},
    {R"~({{template 1}})~", R"~()~", R"~(template: t:1: unexpected "1" in template clause)~"},
    {R"~({{block "b"}}{{end}})~", R"~()~", R"~(template: t:1: missing value for block clause)~"},
    {R"~({{.A.}})~", R"~()~", R"~(template: t:1: unexpected <.> in operand)~"},
    {R"~({{"a".X}})~", R"~()~", R"~(template: t:1: unexpected . after term "\"a\"")~"},
    // Tokens are quoted with Go's escapes, and text of more than ten bytes
    // cut to ten characters.
    {"{{if 1}}{{end \"a\x01" "b\"}}", "", R"~(template: t:1: unexpected "\"a\x01b\"" in end)~"},
    {R"~({{if 1}}{{end "ééééééé"}})~", "", R"~(template: t:1: unexpected "\"ééééééé\""... in end)~"},
    {R"~({{1.x}})~", R"~()~", R"~(template: t:1: bad number syntax: "1.x")~"},
    {R"~({{-3-}})~", R"~()~", R"~(template: t:1: bad number syntax: "-3-")~"},
    {R"~({{/* x */ 1}})~", R"~()~", R"~(template: t:1: comment ends before closing delimiter)~"},
    {R"~({{/* x)~", R"~()~", R"~(template: t:1: unclosed comment)~"},
    {R"~({{)~", R"~()~", R"~(template: t:1: unclosed action)~"},
    {R"~({{"a
"}})~", R"~()~", R"~(template: t:1: unterminated quoted string)~"},
    {R"~(line1
{{1 2 3 ()~", R"~()~", R"~(template: t:2: unclosed action)~"},
    {R"~({{if 1}}

{{end)~", R"~()~", R"~(template: t:3: unclosed action)~"},
};

TEST(TemplateLanguage, ActionsVariablesAndControl) {
  for (const auto& c : kLanguage) tmpltest::check_case(c);
}

TEST(TemplateLanguage, BuiltinFunctions) {
  for (const auto& c : kBuiltins) tmpltest::check_case(c);
}

TEST(TemplateLanguage, ParseErrorsCarryTheLine) {
  for (const auto& c : kParseErrors) tmpltest::check_case(c);
}

}  // namespace
